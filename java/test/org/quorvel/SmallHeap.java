package org.quorvel;

import java.util.ArrayList;
import java.util.List;

/**
 * Lists a directory in a JVM of its own, started with a small heap: prints
 * "listed N" for list() and "streamed N" for openListing(), or "caller"
 * and the throwable the caller got; a throwable that escapes any other
 * thread is printed as "uncaught in" that thread and fails the run.
 * Usage: SmallHeap EXECUTABLE EMULATOR DIRECTORY list|stream...
 */
final class SmallHeap {
    private SmallHeap() {
    }

    public static void main(String[] args) throws Exception {
        Thread.setDefaultUncaughtExceptionHandler((thread, t) -> {
            System.out.println("uncaught in " + thread.getName() + ": " + t);
            System.out.flush();
            Runtime.getRuntime().halt(3);
        });
        Quorvel quorvel = args[1].isEmpty() ? new Quorvel(args[0]) : Quorvel.withPrefix(args[0], args[1]);
        for (int i = 3; i < args.length; i++) {
            try {
                if (args[i].equals("list")) {
                    List<Entry> entries = quorvel.list(args[2]);
                    System.out.println("listed " + entries.size());
                } else {
                    int n = 0;
                    try (Listing listing = quorvel.openListing(args[2])) {
                        while (listing.next() != null)
                            n++;
                    }
                    System.out.println("streamed " + n);
                }
            } catch (Throwable t) {
                List<String> dropped = new ArrayList<String>(); // any memory is back once the call has thrown
                dropped.add(t.toString());
                System.out.println("caller " + dropped.get(0));
            }
        }
    }
}
