package org.quorvel;

import java.io.Closeable;
import java.io.IOException;
import java.util.Arrays;
import java.util.List;

/**
 * The entries of a running {@code ls -lE}, parsed one record at a time as
 * the program writes them, on the caller's thread: memory holds one block
 * of output, however large the directory. {@link #next} returns
 * {@code null} after the last entry, once the program has exited with
 * status 0. Close it like a stream: closing it before the end ends the
 * program, and so does dropping it unclosed.
 *
 * <pre>{@code
 * try (Listing listing = quorvel.openListing("/sdcard/DCIM")) {
 *     for (Entry e; (e = listing.next()) != null;)
 *         show(e);
 * }
 * }</pre>
 */
public final class Listing implements Closeable {
    private static final int BLOCK = 64 * 1024;

    private final Run call;
    private byte[] buf = new byte[BLOCK];
    /** The record being read starts at {@code start}; no line end lies before {@code scanned}; the data ends at {@code end}. */
    private int start, scanned, end;
    private Entry previous;
    private boolean ended;
    private boolean closed;
    private IOException failure;
    /** Written after each read, which keeps the listing reachable while its read runs. */
    private long read;

    Listing(List<String> argv, List<String> command, long timeoutMillis, boolean eachWait) throws IOException {
        call = new Call(argv, command, timeoutMillis, eachWait, this);
    }

    /** The entries of a run started elsewhere, such as a request of a session. */
    Listing(Run run) {
        call = run;
    }

    /**
     * Returns the next entry, or {@code null} after the last one.
     *
     * @throws QuorvelException when the program fails (once its records
     *         have been read) or waits past the timeout for its output
     * @throws IOException when the output is not a listing, or the listing was closed
     */
    public Entry next() throws IOException {
        if (closed)
            throw new IOException("listing closed");
        if (failure != null)
            throw failure;
        if (ended)
            return null;
        boolean parsed = false;
        try {
            Entry entry = record();
            parsed = true;
            return entry;
        } catch (IOException e) {
            failure = e;
            throw e;
        } finally {
            if (!parsed)
                call.abandon(); // whatever was thrown, the program does not outlive it
        }
    }

    private Entry record() throws IOException {
        for (;;) {
            int nl = Entry.indexOf(buf, (byte) '\n', scanned, end);
            if (nl >= 0) {
                Entry entry;
                try {
                    entry = Entry.parseRecord(buf, start, nl, previous);
                } catch (IOException e) {
                    throw unknownOption(e);
                }
                start = scanned = nl + 1;
                previous = entry;
                return entry;
            }
            scanned = end;
            if (start > 0) {
                System.arraycopy(buf, start, buf, 0, end - start);
                end -= start;
                scanned -= start;
                start = 0;
            }
            if (end == buf.length)
                buf = Arrays.copyOf(buf, buf.length * 2); // one record longer than a block
            int n = call.read(buf, end, buf.length - end);
            read += n;
            if (n < 0) {
                ended = true;
                call.finish();
                if (start < end)
                    throw unknownOption(Entry.unexpected("a record without its line end", buf, start, end));
                if (knowsNoE())
                    throw call.failure(0, "this quorvel does not know ls -E");
                return null;
            }
            end += n;
        }
    }

    /** An ls without -E reports the letter and lists the names unencoded. */
    private boolean knowsNoE() {
        String errors = call.errorText();
        return errors.contains("option -- 'E'") || errors.contains("option -- E");
    }

    /** The exception for output that is no listing: that of an ls without -E where it is one. */
    private IOException unknownOption(IOException unexpected) {
        call.abandon();
        return knowsNoE() ? call.failure(0, "this quorvel does not know ls -E") : unexpected;
    }

    /** Ends the program unless the last entry was read; reports nothing. */
    @Override
    public void close() {
        closed = true;
        call.abandon();
    }
}
