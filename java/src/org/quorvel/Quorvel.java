package org.quorvel;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;

/**
 * Runs the quorvel executable and hands back what it reports. Each call
 * starts one process with an argument vector (no shell unless one is asked
 * for), reads its standard output on the calling thread while a thread of
 * the call drains standard error, waits at most the timeout and ends the
 * process when that runs out. A status other than 0 is a
 * {@link QuorvelException} with the command, the status and what the
 * program wrote to standard error.
 *
 * <p>Paths are passed as they are, in the platform's encoding of file names
 * (UTF-8 on Android); operands that look like options are passed as
 * operands. Instances are immutable and may be shared between threads; each
 * call uses two threads of its own, which end with the call, and lets no
 * throwable escape them: what one catches is raised in the caller.
 */
public final class Quorvel {
    /** The timeout of a new instance: two minutes. */
    public static final long DEFAULT_TIMEOUT_MILLIS = 120000;

    private final String executable;
    private final List<String> prefix;
    private final boolean shell;
    private final long timeoutMillis;

    private Quorvel(String executable, List<String> prefix, boolean shell, long timeoutMillis) {
        if (executable == null)
            throw new NullPointerException("executable");
        if (timeoutMillis <= 0)
            throw new IllegalArgumentException("timeout must be positive: " + timeoutMillis);
        this.executable = executable;
        this.prefix = prefix;
        this.shell = shell;
        this.timeoutMillis = timeoutMillis;
    }

    /**
     * Runs {@code executable} directly, for example the app's
     * {@code nativeLibraryDir + "/libquorvel.so"}.
     */
    public Quorvel(String executable) {
        this(executable, Collections.<String>emptyList(), false, DEFAULT_TIMEOUT_MILLIS);
    }

    /**
     * Runs {@code executable} behind a command prefix: the prefix's words,
     * the executable and quorvel's arguments form one argument vector, as for
     * an emulator ({@code "qemu-arm"}) or a runner that takes a program and
     * its arguments.
     */
    public static Quorvel withPrefix(String executable, String... prefix) {
        return new Quorvel(executable, words(prefix), false, DEFAULT_TIMEOUT_MILLIS);
    }

    /**
     * Runs {@code executable} through a shell: the shell's words, then one
     * command line in which the executable and every argument are quoted
     * for a POSIX shell, so that no name is split or expanded, after
     * {@code exec}, so that the shell becomes quorvel and ending the call
     * ends quorvel. For root, {@code throughShell(path, "su", "-c")} runs
     * {@code su -c "exec 'path' 'ls' ..."}.
     * Statuses 126, 127 and 128+N then come from the shell and are named so
     * in the exception's message.
     */
    public static Quorvel throughShell(String executable, String... shell) {
        return new Quorvel(executable, words(shell), true, DEFAULT_TIMEOUT_MILLIS);
    }

    /**
     * Returns a copy that ends a call after {@code millis} milliseconds;
     * for {@link #open} and {@link #openListing} the timeout bounds each
     * wait for more data and the wait for the exit.
     */
    public Quorvel withTimeout(long millis) {
        return new Quorvel(executable, prefix, shell, millis);
    }

    /**
     * Starts a session: one quorvel process ({@code quorvel sv}), started
     * as this instance starts every call (directly, behind the prefix, or
     * through the shell: {@code su -c "exec 'PATH' 'sv'"}), that runs each
     * call of the returned {@link QuorvelSession} as a request of its own,
     * with this instance's timeout. Waits, at most the timeout, for the
     * session's first frame.
     *
     * @throws IOException when the program cannot be started, ends before
     *         its first frame (an {@code su} that refuses), or is no session
     *         (a quorvel that does not know {@code sv})
     */
    public QuorvelSession session() throws IOException {
        return new QuorvelSession(argv(command("sv")), timeoutMillis);
    }

    /**
     * Lists a directory, or the directory a symbolic link leads to, with
     * hidden entries ({@code ls -laE DIR/}); {@code .} and {@code ..} are
     * not listed. Entries come in the directory's order, unsorted; one that
     * vanishes while it is listed is left out.
     *
     * @throws QuorvelException when the path is not a directory or cannot be opened
     * @throws IOException when the program cannot be started or its output is not a listing
     */
    public List<Entry> list(String directory) throws IOException {
        return listing("-laE", asDirectory(directory));
    }

    /**
     * Lists a directory as {@link #list} does, entry by entry as the
     * program writes them, for a directory of any size: read the
     * {@link Listing} to its {@code null} and close it. Each wait for the
     * next record is bounded by the timeout.
     *
     * @throws IOException when the program cannot be started
     */
    public Listing openListing(String directory) throws IOException {
        return listing("-laE", asDirectory(directory), true);
    }

    /** The trailing slash makes ls follow a link and refuse anything but a directory. */
    private static String asDirectory(String directory) {
        return directory.isEmpty() || directory.endsWith("/") ? directory : directory + "/";
    }

    /**
     * Describes one entry itself ({@code ls -ldE PATH}); a symbolic link is
     * described as a link unless the path ends in {@code /}. Its name is
     * what follows the path's last {@code /}.
     *
     * @throws QuorvelException when the path cannot be examined
     * @throws IOException when the program cannot be started or its output is not one entry
     */
    public Entry stat(String path) throws IOException {
        List<Entry> entries = listing("-ldE", path);
        if (entries.size() != 1)
            throw new IOException("quorvel ls -ldE: " + entries.size() + " records for one path");
        return entries.get(0);
    }

    /**
     * Computes the MD5, SHA-1 and CRC-32 of a file in one read ({@code fs FILE}).
     *
     * @throws QuorvelException when the file cannot be opened or read
     * @throws IOException when the program cannot be started or its output is not three digests
     */
    public Digests digests(String path) throws IOException {
        return Digests.parse(run("fs", path));
    }

    /**
     * Starts copying a file's bytes unchanged ({@code ct -- FILE}) and
     * returns them as a stream, read from the pipe as the program writes
     * them, on the caller's thread. The read that reaches the end waits for
     * the exit and throws a {@link QuorvelException} if the copy failed
     * (the file is missing, a read failed half-way), where it would
     * otherwise return -1; so does every read after it. Closing the stream
     * before its end, or dropping it unclosed, ends the program and reports
     * nothing. Each read waits at most the timeout; past it the program is
     * ended and the read throws a {@link QuorvelException} whose
     * {@code timedOut()} is true.
     *
     * @throws IOException when the program cannot be started
     */
    public InputStream open(String path) throws IOException {
        // ct reads standard input for "-"; a file of that name is "./-".
        List<String> command = command("ct", "--", path.equals("-") ? "./-" : path);
        return new ContentStream(argv(command), command, timeoutMillis);
    }

    /**
     * Returns a symbolic link's stored text ({@code rl -n}), or with
     * {@code canonical} the absolute path with every link resolved
     * ({@code rl -nf}), decoded as UTF-8.
     *
     * @throws QuorvelException when the path is not a link, or cannot be resolved
     */
    public String readLink(String path, boolean canonical) throws IOException {
        return Entry.utf8(run("rl", canonical ? "-nf" : "-n", "--", path));
    }

    /**
     * Renames {@code source} to {@code destination}, or moves it into
     * {@code destination} when that is a directory ({@code mv}). Nothing is
     * copied: both must be on one file system.
     *
     * @throws QuorvelException when the rename fails
     */
    public void move(String source, String destination) throws IOException {
        run("mv", source, destination);
    }

    /**
     * Moves several sources, in order, into the directory {@code directory}
     * ({@code mv SOURCE... DIR}). The command stops at the first failure;
     * the sources before it stay moved.
     *
     * @throws QuorvelException when a source cannot be moved, naming it in the message
     */
    public void move(List<String> sources, String directory) throws IOException {
        if (sources.isEmpty())
            throw new IllegalArgumentException("no source to move");
        List<String> args = new ArrayList<String>(sources);
        args.add(directory);
        run("mv", args.toArray(new String[0]));
    }

    /**
     * Removes a file or, with {@code recursive}, a directory and everything
     * below it ({@code rm [-r] [-f] -- PATH}); a symbolic link is removed as
     * a link. With {@code force} a missing path is no failure, and a tree is
     * emptied as far as it can be before the failure is reported.
     *
     * @throws QuorvelException when the path, or something below it, could not be removed
     */
    public void remove(String path, boolean recursive, boolean force) throws IOException {
        String options = recursive ? (force ? "-rf" : "-r") : (force ? "-f" : null);
        if (options == null)
            run("rm", "--", path);
        else
            run("rm", options, "--", path);
    }

    /**
     * Makes each directory in order ({@code mr DIR...}), with mode 0777 less
     * the umask. Parents are not made, but a parent may come earlier in the list.
     *
     * @throws QuorvelException at the first directory that cannot be made; the ones before it stay
     */
    public void makeDirectories(String... directories) throws IOException {
        if (directories.length == 0)
            throw new IllegalArgumentException("no directory to make");
        run("mr", directories);
    }

    /**
     * Makes {@code name} a hard link to {@code existing}, or with
     * {@code symbolic} a symbolic link whose text is {@code existing}
     * exactly ({@code ln [-s] EXISTING NAME}).
     *
     * @throws QuorvelException when the link cannot be made
     */
    public void link(String existing, String name, boolean symbolic) throws IOException {
        if (symbolic)
            run("ln", "-s", existing, name);
        else
            run("ln", existing.equals("-s") ? "./-s" : existing, name); // a first "-s" is the option
    }

    /**
     * Changes the owner, and unless {@code group} is {@code null} the
     * group, of each file ({@code cn OWNER[.GROUP] FILE...}); a symbolic
     * link's target is changed. Owner and group are names or numbers, and
     * {@code "-1"} leaves one as it is.
     *
     * @throws IllegalArgumentException when the owner holds a {@code .}, which cn cannot tell from the separator
     * @throws QuorvelException when a name is unknown or a change fails; files before it stay changed
     */
    public void changeOwner(String owner, String group, String... files) throws IOException {
        if (owner.indexOf('.') >= 0)
            throw new IllegalArgumentException("an owner cannot hold '.': " + owner);
        if (files.length == 0)
            throw new IllegalArgumentException("no file to change");
        List<String> args = new ArrayList<String>();
        args.add(group == null ? owner : owner + "." + group);
        args.addAll(Arrays.asList(files));
        run("cn", args.toArray(new String[0]));
    }

    private List<Entry> listing(String options, String path) throws IOException {
        List<Entry> entries = new ArrayList<Entry>();
        try (Listing listing = listing(options, path, false)) {
            try {
                for (Entry e; (e = listing.next()) != null;)
                    entries.add(e);
            } catch (OutOfMemoryError e) {
                // What was read is let go before the program is ended, so
                // that the threads which see it end have memory to do so.
                entries = null;
                throw e;
            }
        }
        return entries;
    }

    private Listing listing(String options, String path, boolean eachWait) throws IOException {
        List<String> command = command("ls", options, "--", path);
        return new Listing(argv(command), command, timeoutMillis, eachWait);
    }

    /** Runs a command whose output is small, and returns it once the command has exited with status 0. */
    private byte[] run(String word, String... args) throws IOException {
        List<String> command = command(word, args);
        Call call = new Call(argv(command), command, timeoutMillis, false, null);
        try {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            byte[] buf = new byte[8192];
            for (int n; (n = call.read(buf, 0, buf.length)) >= 0;)
                out.write(buf, 0, n);
            call.finish();
            return out.toByteArray();
        } finally {
            call.abandon(); // nothing once it has finished; whatever was thrown, the program does not outlive it
        }
    }

    private static List<String> command(String word, String... args) {
        List<String> command = new ArrayList<String>(args.length + 1);
        command.add(word);
        for (String a : args) {
            if (a == null)
                throw new NullPointerException("an argument of quorvel " + word + " is null");
            command.add(a);
        }
        return command;
    }

    /** The argument vector for one run: the prefix, then the executable and the command, or the one quoted line. */
    private List<String> argv(List<String> command) {
        List<String> argv = new ArrayList<String>(prefix);
        if (shell) {
            // exec: the shell becomes quorvel, so that ending the process ends quorvel.
            StringBuilder line = new StringBuilder("exec ").append(quote(executable));
            for (String a : command)
                line.append(' ').append(quote(a));
            argv.add(line.toString());
        } else {
            argv.add(executable);
            argv.addAll(command);
        }
        return argv;
    }

    private static List<String> words(String... words) {
        for (String w : words)
            if (w == null)
                throw new NullPointerException("a word of the prefix is null");
        return Collections.unmodifiableList(new ArrayList<String>(Arrays.asList(words)));
    }

    /** Quotes a word for a POSIX shell: in single quotes, each ' written as '\''. */
    static String quote(String word) {
        return "'" + word.replace("'", "'\\''") + "'";
    }

    /** The word as it is when a shell would read it so, else quoted; for messages. */
    static String quoteIfNeeded(String word) {
        if (word.isEmpty())
            return "''";
        for (int i = 0; i < word.length(); i++) {
            char c = word.charAt(i);
            if (!(c >= 'a' && c <= 'z' || c >= 'A' && c <= 'Z' || c >= '0' && c <= '9' || "-_./,:=+@%".indexOf(c) >= 0))
                return quote(word);
        }
        return word;
    }
}
