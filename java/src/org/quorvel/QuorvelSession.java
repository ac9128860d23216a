package org.quorvel;

import java.io.ByteArrayOutputStream;
import java.io.Closeable;
import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.io.InterruptedIOException;
import java.io.OutputStream;
import java.lang.ref.PhantomReference;
import java.lang.ref.Reference;
import java.lang.ref.ReferenceQueue;
import java.nio.charset.StandardCharsets;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * One quorvel process, started once ({@code quorvel sv}), that runs every
 * call of this object as a request of its own: the same commands, results
 * and exceptions as {@link Quorvel}, without a process start (or an
 * {@code su}) per call. Made by {@link Quorvel#session()}.
 *
 * <p>Every call that takes a path also takes it as {@code byte[]}, the
 * exact bytes of the name, so that a name read from
 * {@link Entry#nameBytes()} can be given back whatever its encoding. A
 * {@code String} is sent as UTF-8.
 *
 * <p>The session is safe for many threads at once: calls run side by side
 * in the session (up to 16 at a time; more wait their turn there), each
 * bounded by the timeout. A call that runs past it is ended (the request
 * gets SIGKILL) and throws a {@link QuorvelException} whose
 * {@code timedOut()} is true; an interrupt ends it too, as an
 * {@link InterruptedIOException}. One thread reads everything the session
 * sends and hands each call its part; another drains the process's
 * standard error (where {@code su} would complain). A stream from
 * {@link #open} or {@link #openListing} is fed at full speed; one that is
 * not read holds up to 4 MiB, and past it the session waits, so that a
 * stream left unread also holds back the session's other calls until it
 * is read or closed.
 *
 * <p>If the process ends (it is killed, or {@code su} refuses it), every
 * call in flight and every later call throws an {@link IOException} that
 * says so, and {@link #isClosed()} is true. {@link #close()} ends the
 * session's input, gives the calls in flight up to five seconds to end,
 * then ends the process.
 */
public final class QuorvelSession implements Closeable {
    /** The largest payload of a frame, either way. */
    static final int MAX_PAYLOAD = 1 << 20;
    private static final int HEADER = 9;
    /** How much of a request's standard error is kept for the exception. */
    private static final int ERROR_LIMIT = 64 * 1024;
    /** The most the reader reads at once, and the size of the blocks a stream is fed. */
    private static final int BLOCK = 256 * 1024;
    /** Blocks kept for reuse, for all the session's streams. */
    private static final int POOL = 32;
    /** Output of a stream that wakes its reader before its frame has ended. */
    private static final int BATCH = 1 << 20;
    /** Output of a stream held before the reader waits for it to be read. */
    private static final int STREAM_LIMIT = 4 << 20;
    /** How long close() lets calls in flight end before it ends the process. */
    private static final long CLOSE_MILLIS = 5000;
    /** How long a request ended with K is given to send its end frame. */
    private static final long GRACE_MILLIS = 2000;
    /** How often a wait looks again at what ends it. */
    private static final long POLL_MILLIS = 50;
    /** The banner and protocol version of the session's first frame. */
    private static final String HELLO = "Quorvel v1.7.1(Bin)\0" + "1";

    private final Core core;
    private final long timeoutMillis;

    /** Starts {@code argv}, which runs {@code quorvel sv}, and waits for its first frame. */
    QuorvelSession(List<String> argv, long timeoutMillis) throws IOException {
        this(new Core(argv, timeoutMillis), timeoutMillis);
    }

    private QuorvelSession(Core core, long timeoutMillis) {
        this.core = core;
        this.timeoutMillis = timeoutMillis;
    }

    /**
     * Returns a view of the same session whose calls end after
     * {@code millis} milliseconds; for {@link #open} and
     * {@link #openListing} the timeout bounds each wait for more data and
     * the wait for the end. Closing either closes the session.
     */
    public QuorvelSession withTimeout(long millis) {
        if (millis <= 0)
            throw new IllegalArgumentException("timeout must be positive: " + millis);
        return new QuorvelSession(core, millis);
    }

    /** Returns whether the session has been closed, or its process has ended. */
    public boolean isClosed() {
        return core.isClosed();
    }

    /**
     * Ends the session's input, waits up to five seconds for the calls in
     * flight to end, then ends the process; the calls still running then
     * throw. Nothing is thrown here; closing twice does nothing more.
     */
    @Override
    public void close() {
        core.close();
    }

    /**
     * Lists a directory as {@link Quorvel#list} does ({@code ls -laE DIR/}).
     *
     * @throws QuorvelException when the path is not a directory or cannot be opened
     * @throws IOException when the session has ended or the output is not a listing
     */
    public List<Entry> list(String directory) throws IOException {
        return list(utf8(directory));
    }

    /** {@link #list(String)} for a path given as its bytes. */
    public List<Entry> list(byte[] directory) throws IOException {
        return Entry.parseRecords(run(false, "ls", "-laE", "--", asDirectory(directory)));
    }

    /**
     * Lists a directory entry by entry as {@link Quorvel#openListing} does;
     * read the {@link Listing} to its {@code null} and close it.
     *
     * @throws IOException when the session has ended
     */
    public Listing openListing(String directory) throws IOException {
        return openListing(utf8(directory));
    }

    /** {@link #openListing(String)} for a path given as its bytes. */
    public Listing openListing(byte[] directory) throws IOException {
        Request r = start(true, "ls", "-laE", "--", asDirectory(directory));
        Listing listing = new Listing(r);
        r.ownedBy(listing);
        return listing;
    }

    /**
     * Describes one entry itself as {@link Quorvel#stat} does ({@code ls -ldE PATH}).
     *
     * @throws QuorvelException when the path cannot be examined
     * @throws IOException when the session has ended or the output is not one entry
     */
    public Entry stat(String path) throws IOException {
        return stat(utf8(path));
    }

    /** {@link #stat(String)} for a path given as its bytes. */
    public Entry stat(byte[] path) throws IOException {
        List<Entry> entries = Entry.parseRecords(run(false, "ls", "-ldE", "--", path));
        if (entries.size() != 1)
            throw new IOException("quorvel ls -ldE: " + entries.size() + " records for one path");
        return entries.get(0);
    }

    /**
     * Computes the MD5, SHA-1 and CRC-32 of a file ({@code fs FILE}).
     *
     * @throws QuorvelException when the file cannot be opened or read
     * @throws IOException when the session has ended or the output is not three digests
     */
    public Digests digests(String path) throws IOException {
        return digests(utf8(path));
    }

    /** {@link #digests(String)} for a path given as its bytes. */
    public Digests digests(byte[] path) throws IOException {
        return Digests.parse(run(false, "fs", path));
    }

    /**
     * Streams a file's bytes unchanged ({@code ct -- FILE}) as
     * {@link Quorvel#open} does: the read that reaches the end throws a
     * {@link QuorvelException} if the copy failed; closing the stream
     * early, or dropping it unclosed, ends the request.
     *
     * @throws IOException when the session has ended
     */
    public InputStream open(String path) throws IOException {
        return open(utf8(path));
    }

    /** {@link #open(String)} for a path given as its bytes. */
    public InputStream open(byte[] path) throws IOException {
        // ct reads standard input for "-"; a file of that name is "./-".
        Request r = start(true, "ct", "--", Arrays.equals(path, utf8("-")) ? utf8("./-") : path);
        ContentStream stream = new ContentStream(r);
        r.ownedBy(stream);
        return stream;
    }

    /**
     * Returns a link's stored text, or with {@code canonical} the
     * canonical path, as {@link Quorvel#readLink} does.
     *
     * @throws QuorvelException when the path is not a link, or cannot be resolved
     */
    public String readLink(String path, boolean canonical) throws IOException {
        return readLink(utf8(path), canonical);
    }

    /** {@link #readLink(String, boolean)} for a path given as its bytes. */
    public String readLink(byte[] path, boolean canonical) throws IOException {
        return Entry.utf8(run(false, "rl", canonical ? "-nf" : "-n", "--", path));
    }

    /**
     * Renames or moves {@code source} as {@link Quorvel#move(String, String)} does.
     *
     * @throws QuorvelException when the rename fails
     */
    public void move(String source, String destination) throws IOException {
        move(utf8(source), utf8(destination));
    }

    /** {@link #move(String, String)} for paths given as their bytes. */
    public void move(byte[] source, byte[] destination) throws IOException {
        run(false, "mv", source, destination);
    }

    /**
     * Moves several sources into a directory as {@link Quorvel#move(List, String)} does.
     *
     * @throws QuorvelException when a source cannot be moved
     */
    public void move(List<String> sources, String directory) throws IOException {
        List<byte[]> bytes = new ArrayList<byte[]>();
        for (String s : sources)
            bytes.add(utf8(s));
        move(bytes, utf8(directory));
    }

    /** {@link #move(List, String)} for paths given as their bytes. */
    public void move(List<byte[]> sources, byte[] directory) throws IOException {
        if (sources.isEmpty())
            throw new IllegalArgumentException("no source to move");
        List<byte[]> args = new ArrayList<byte[]>(sources);
        args.add(directory);
        run(false, "mv", (Object[]) args.toArray(new byte[0][]));
    }

    /**
     * Removes a file or a tree as {@link Quorvel#remove} does ({@code rm [-r] [-f] -- PATH}).
     *
     * @throws QuorvelException when the path, or something below it, could not be removed
     */
    public void remove(String path, boolean recursive, boolean force) throws IOException {
        remove(utf8(path), recursive, force);
    }

    /** {@link #remove(String, boolean, boolean)} for a path given as its bytes. */
    public void remove(byte[] path, boolean recursive, boolean force) throws IOException {
        String options = recursive ? (force ? "-rf" : "-r") : (force ? "-f" : null);
        if (options == null)
            run(false, "rm", "--", path);
        else
            run(false, "rm", options, "--", path);
    }

    /**
     * Makes each directory in order ({@code mr DIR...}).
     *
     * @throws QuorvelException at the first directory that cannot be made
     */
    public void makeDirectories(String... directories) throws IOException {
        makeDirectories(utf8(directories));
    }

    /** {@link #makeDirectories(String...)} for paths given as their bytes. */
    public void makeDirectories(byte[]... directories) throws IOException {
        if (directories.length == 0)
            throw new IllegalArgumentException("no directory to make");
        run(false, "mr", (Object[]) directories);
    }

    /**
     * Makes a hard or symbolic link as {@link Quorvel#link} does ({@code ln [-s] EXISTING NAME}).
     *
     * @throws QuorvelException when the link cannot be made
     */
    public void link(String existing, String name, boolean symbolic) throws IOException {
        link(utf8(existing), utf8(name), symbolic);
    }

    /** {@link #link(String, String, boolean)} for paths given as their bytes. */
    public void link(byte[] existing, byte[] name, boolean symbolic) throws IOException {
        if (symbolic)
            run(false, "ln", "-s", existing, name);
        else
            run(false, "ln", Arrays.equals(existing, utf8("-s")) ? utf8("./-s") : existing, name);
    }

    /**
     * Changes owner and group as {@link Quorvel#changeOwner} does ({@code cn OWNER[.GROUP] FILE...}).
     *
     * @throws IllegalArgumentException when the owner holds a {@code .}
     * @throws QuorvelException when a name is unknown or a change fails
     */
    public void changeOwner(String owner, String group, String... files) throws IOException {
        changeOwner(owner, group, utf8(files));
    }

    /** {@link #changeOwner(String, String, String...)} for files given as their bytes. */
    public void changeOwner(String owner, String group, byte[]... files) throws IOException {
        if (owner.indexOf('.') >= 0)
            throw new IllegalArgumentException("an owner cannot hold '.': " + owner);
        if (files.length == 0)
            throw new IllegalArgumentException("no file to change");
        List<byte[]> args = new ArrayList<byte[]>();
        args.add(utf8(group == null ? owner : owner + "." + group));
        args.addAll(Arrays.asList(files));
        run(false, "cn", (Object[]) args.toArray(new byte[0][]));
    }

    /** Runs a request whose output is small and returns it once it has ended with status 0. */
    private byte[] run(boolean streaming, String word, Object... args) throws IOException {
        Request r = start(streaming, word, args);
        try {
            byte[] out = r.all();
            r.finish();
            return out;
        } finally {
            r.abandon(); // nothing once it has finished; whatever was thrown, it does not outlive the call
        }
    }

    /** Sends the request: the word and each argument, a String or the bytes of one. */
    private Request start(boolean streaming, String word, Object... args) throws IOException {
        List<byte[]> argv = new ArrayList<byte[]>();
        argv.add(utf8(word));
        for (Object a : args) {
            if (a == null)
                throw new NullPointerException("an argument of quorvel " + word + " is null");
            argv.add(a instanceof String ? utf8((String) a) : (byte[]) a);
        }
        return core.start(argv, timeoutMillis, streaming);
    }

    /** The trailing slash makes ls follow a link and refuse anything but a directory. */
    private static byte[] asDirectory(byte[] directory) {
        if (directory.length == 0 || directory[directory.length - 1] == '/')
            return directory;
        byte[] d = Arrays.copyOf(directory, directory.length + 1);
        d[directory.length] = '/';
        return d;
    }

    private static byte[] utf8(String s) {
        if (s == null)
            throw new NullPointerException("a path is null");
        return s.getBytes(StandardCharsets.UTF_8);
    }

    private static byte[][] utf8(String[] strings) {
        byte[][] bytes = new byte[strings.length][];
        for (int i = 0; i < strings.length; i++)
            bytes[i] = utf8(strings[i]);
        return bytes;
    }

    static long now() {
        return Call.now();
    }

    /** The process, the one writer lock, the reader thread and the requests in flight. */
    private static final class Core {
        private final Process process;
        private final OutputStream toSession;
        private final InputStream fromSession;
        private final Thread reader;
        private final Thread errorDrain;
        private final ByteArrayOutputStream sessionErrors = new ByteArrayOutputStream();
        private final Object writeLock = new Object();
        private final ArrayDeque<Block> pool = new ArrayDeque<Block>();
        /** Streams dropped unclosed: their requests are ended. */
        private final ReferenceQueue<Object> dropped = new ReferenceQueue<Object>();
        /** Guarded by this: the requests by id, the last id given, and why the session is over. */
        private final Map<Integer, Request> requests = new HashMap<Integer, Request>();
        private int lastId;
        private boolean closed;
        private IOException death;
        /** Requests ended by the reader that still need their K, sent by the next writer. */
        private final List<Request> toKill = new ArrayList<Request>();

        /** Guarded by this: the first frame has been read (or could not be). */
        private boolean started;
        private IOException startFailure;

        Core(List<String> argv, long timeoutMillis) throws IOException {
            try {
                process = new ProcessBuilder(argv).start();
            } catch (IOException e) {
                throw new IOException("cannot run " + Quorvel.quoteIfNeeded(argv.get(0)) + ": " + e.getMessage(), e);
            }
            toSession = process.getOutputStream();
            fromSession = process.getInputStream();
            errorDrain = new Thread("quorvel-session-stderr") {
                @Override
                public void run() {
                    drainErrors();
                }
            };
            reader = new Thread("quorvel-session") {
                @Override
                public void run() {
                    readFrames();
                }
            };
            errorDrain.setDaemon(true);
            reader.setDaemon(true);
            try {
                errorDrain.start();
                reader.start();
                awaitStart(timeoutMillis);
            } catch (IOException | RuntimeException | Error e) {
                synchronized (this) {
                    closed = true;
                }
                endProcess();
                throw e;
            }
        }

        /**
         * Waits, bounded, for the first frame: a program that is no session,
         * or an su that refuses, fails here.
         */
        private synchronized void awaitStart(long timeoutMillis) throws IOException {
            long until = now() + timeoutMillis;
            while (!started) {
                long left = until - now();
                if (left <= 0)
                    throw new IOException("quorvel sv: no first frame after " + timeoutMillis + " ms");
                try {
                    wait(left);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    throw new InterruptedIOException("interrupted while starting quorvel sv");
                }
            }
            if (startFailure != null)
                throw startFailure;
        }

        private synchronized void started(IOException failure) {
            started = true;
            startFailure = failure;
            notifyAll();
        }

        /** The first frame: the banner and the protocol version. */
        private void hello() throws IOException {
            byte[] header = new byte[HEADER];
            try {
                readFully(header);
            } catch (EOFException e) {
                throw new IOException("quorvel sv: it ended before its first frame", e);
            }
            long length = be32(header, 0) & 0xFFFFFFFFL;
            if (header[8] != 'H' || be32(header, 4) != 0 || length > 256)
                throw new IOException("quorvel sv: no session's first frame; this quorvel does not know sv");
            byte[] payload = new byte[(int) length];
            readFully(payload);
            String hello = new String(payload, StandardCharsets.ISO_8859_1);
            if (!hello.equals(HELLO))
                throw new IOException("quorvel sv: a session of an unknown version: " + hello.replace('\0', ' '));
        }

        /** How the process ended, once it has, with what it wrote to standard error. */
        private String ended() {
            long until = now() + GRACE_MILLIS;
            Integer status = null;
            while ((status = exitStatus(process)) == null && now() < until)
                sleep(5);
            join(errorDrain, until);
            String errors;
            synchronized (sessionErrors) {
                errors = new String(sessionErrors.toByteArray(), StandardCharsets.UTF_8).trim();
            }
            return (status == null ? "" : " (status " + status + ")") + (errors.isEmpty() ? "" : ": " + errors);
        }

        private void drainErrors() {
            InputStream in = process.getErrorStream();
            try {
                byte[] buf = new byte[8192];
                for (int n; (n = in.read(buf)) > 0;)
                    synchronized (sessionErrors) {
                        sessionErrors.write(buf, 0, Math.min(n, Math.max(0, ERROR_LIMIT - sessionErrors.size())));
                    }
            } catch (IOException e) {
                // The process has gone.
            } finally {
                Call.close(in);
            }
        }

        private void readFully(byte[] b) throws IOException {
            readFully(b, b.length);
        }

        private void readFully(byte[] b, int length) throws IOException {
            for (int at = 0; at < length;) {
                int n = fromSession.read(b, at, length - at);
                if (n < 0)
                    throw new EOFException("the session's output ended");
                at += n;
            }
        }

        /** The reader thread: the first frame, then every frame to its request, until the output ends. */
        private void readFrames() {
            try {
                hello();
            } catch (IOException e) {
                started(new IOException(e.getMessage() + ended(), e));
                return;
            }
            started(null);
            IOException why;
            try {
                byte[] header = new byte[HEADER];
                for (;;) {
                    readFully(header);
                    long length = be32(header, 0) & 0xFFFFFFFFL;
                    int id = be32(header, 4);
                    if (length > MAX_PAYLOAD)
                        throw new IOException("a frame of " + length + " bytes");
                    if (header[8] == 'O')
                        output(id, (int) length);
                    else
                        dispatch(header[8], id, payload((int) length));
                    endDropped();
                }
            } catch (IOException e) {
                why = e;
            } catch (RuntimeException | Error e) {
                why = new IOException("the session's reader failed: " + e, e);
            }
            die(why);
        }

        private byte[] payload(int length) throws IOException {
            byte[] payload = new byte[length];
            readFully(payload);
            return payload;
        }

        /**
         * An O frame, handed on in blocks of 256 KiB as they are read, each
         * from a pool: the reader of a stream gets its first bytes before
         * the frame's last, and a long stream reuses a few blocks.
         */
        private void output(int id, int length) throws IOException {
            Request r;
            synchronized (this) {
                r = requests.get(id);
            }
            for (int left = length; left > 0;) {
                Block block = takeBlock();
                block.length = Math.min(left, BLOCK);
                readFully(block.data, block.length);
                left -= block.length;
                if (r == null || !r.output(block, left == 0, this))
                    recycle(block);
            }
        }

        /** A block from the pool, or a new one: a stream reuses the same few. */
        private Block takeBlock() {
            synchronized (pool) {
                Block b = pool.poll();
                if (b != null)
                    return b;
            }
            return new Block();
        }

        void recycle(Block b) {
            synchronized (pool) {
                if (pool.size() < POOL)
                    pool.add(b);
            }
        }

        private void dispatch(byte kind, int id, byte[] payload) throws IOException {
            if (kind == 'P' && id == 0) {
                synchronized (this) {
                    if (death == null)
                        death = new IOException("quorvel sv ended the session: " + new String(payload, StandardCharsets.UTF_8));
                }
                return;
            }
            Request r;
            synchronized (this) {
                r = requests.get(id);
                if (r != null && (kind == 'X' || kind == 'Z' || kind == 'P'))
                    requests.remove(id);
            }
            if (r == null)
                return; // ended by a K the caller no longer waits for
            switch (kind) {
            case 'E':
                r.errors(payload);
                break;
            case 'X':
            case 'Z':
                if (payload.length != 4)
                    throw new IOException("an end frame of " + payload.length + " bytes");
                r.end(kind == 'Z' ? 128 + be32(payload, 0) : be32(payload, 0));
                break;
            case 'P':
                r.fail(new IOException("quorvel sv refused quorvel " + r.command.get(0) + ": " +
                                       new String(payload, StandardCharsets.UTF_8)));
                break;
            default:
                throw new IOException("a frame of unknown kind " + (kind & 0xFF));
            }
        }

        /** Ends the requests of streams dropped unclosed; their K goes with the next frame sent. */
        void endDropped() {
            for (Reference<?> ref; (ref = dropped.poll()) != null;) {
                Request r = ((Owner) ref).request;
                ref.clear();
                if (r.discard()) {
                    synchronized (this) {
                        toKill.add(r);
                    }
                }
            }
        }

        synchronized boolean isClosed() {
            return closed;
        }

        Request start(List<byte[]> argv, long timeoutMillis, boolean streaming) throws IOException {
            ByteArrayOutputStream payload = new ByteArrayOutputStream();
            List<String> command = new ArrayList<String>();
            for (byte[] a : argv)
                command.add(Entry.utf8(a));
            for (byte[] a : argv) {
                for (byte b : a)
                    if (b == 0)
                        throw new IllegalArgumentException("an argument of quorvel " + command.get(0) + " holds a NUL byte");
                payload.write(a, 0, a.length);
                payload.write(0);
            }
            if (payload.size() > MAX_PAYLOAD)
                throw new IllegalArgumentException("the arguments of quorvel " + command.get(0) + " pass 1 MiB");
            Request r;
            synchronized (this) {
                if (closed)
                    throw closedException();
                do
                    lastId++;
                while (lastId == 0 || requests.containsKey(lastId));
                r = new Request(this, lastId, command, timeoutMillis, streaming);
                requests.put(lastId, r);
            }
            send(r.id, 'R', payload.toByteArray());
            return r;
        }

        private IOException closedException() {
            return death != null ? new IOException(death.getMessage(), death) : new IOException("the session is closed");
        }

        /** Sends one frame whole, and first the K of any request the reader ended. */
        void send(int id, char kind, byte[] payload) throws IOException {
            List<Request> kills;
            synchronized (this) {
                kills = new ArrayList<Request>(toKill);
                toKill.clear();
            }
            byte[] frame = new byte[HEADER + payload.length];
            putBe32(frame, 0, payload.length);
            putBe32(frame, 4, id);
            frame[8] = (byte) kind;
            System.arraycopy(payload, 0, frame, HEADER, payload.length);
            synchronized (writeLock) {
                try {
                    for (Request k : kills)
                        toSession.write(killFrame(k.id));
                    toSession.write(frame);
                    toSession.flush();
                } catch (IOException e) {
                    IOException gone = new IOException("the session has ended: " + e.getMessage(), e);
                    die(gone);
                    synchronized (this) {
                        throw closedException();
                    }
                }
            }
        }

        private static byte[] killFrame(int id) {
            byte[] frame = new byte[HEADER];
            putBe32(frame, 4, id);
            frame[8] = 'K';
            return frame;
        }

        /** The process's output has ended: every request in flight fails, and so will every later call. */
        private void die(IOException why) {
            List<Request> failing;
            synchronized (this) {
                if (death == null)
                    death = new IOException("the session has ended: " + why.getMessage(), why);
                closed = true;
                failing = new ArrayList<Request>(requests.values());
                requests.clear();
            }
            IOException e = new IOException(death.getMessage() + ended(), death);
            for (Request r : failing)
                r.fail(e);
        }

        /**
         * Ends the input and gives the calls in flight a bounded time.
         * Streams are ended first: nothing can read them after this, and one
         * left unread would hold the session back.
         */
        void close() {
            List<Request> streams = new ArrayList<Request>();
            synchronized (this) {
                closed = true;
                for (Request r : requests.values())
                    if (r.eachWait)
                        streams.add(r);
            }
            for (Request r : streams)
                r.abandon();
            try {
                synchronized (writeLock) {
                    toSession.close();
                }
            } catch (IOException e) {
                // It has gone already.
            }
            join(reader, now() + CLOSE_MILLIS);
            endProcess();
            join(reader, now() + GRACE_MILLIS);
            join(errorDrain, now() + GRACE_MILLIS);
        }

        /** SIGTERM, then SIGKILL when it still runs after a grace; its requests go with it. */
        private void endProcess() {
            if (exitStatus(process) != null)
                return;
            process.destroy();
            long until = now() + GRACE_MILLIS;
            while (exitStatus(process) == null && now() < until)
                sleep(5);
            if (exitStatus(process) == null)
                Call.destroyForcibly(process);
        }
    }

    /** One request: what it has sent so far, and its end. */
    private static final class Request implements Run {
        final int id;
        final List<String> command;
        private final Core core;
        private final long timeoutMillis;
        final boolean eachWait;
        private final long callDeadline;
        /** Guarded by this. */
        private final ArrayDeque<Block> blocks = new ArrayDeque<Block>();
        private int blockAt;
        private long queued;
        private final ByteArrayOutputStream errors = new ByteArrayOutputStream();
        private boolean ended, killed, discarded, timedOut;
        private int status;
        private IOException failure;
        private Owner owner;

        Request(Core core, int id, List<String> command, long timeoutMillis, boolean eachWait) {
            this.core = core;
            this.id = id;
            this.command = command;
            this.timeoutMillis = timeoutMillis;
            this.eachWait = eachWait;
            this.callDeadline = now() + timeoutMillis;
        }

        void ownedBy(Object stream) {
            synchronized (this) {
                owner = new Owner(stream, core.dropped, this);
            }
        }

        // The reader's side.

        /**
         * Output for the request. A stream's reader is woken at the end of
         * each frame, or once a batch has come, so that a fast stream costs
         * few hand-overs; a call that takes the whole output waits for the
         * end alone. While much of a stream is unread, the reader waits.
         */
        boolean output(Block block, boolean frameEnd, Core core) {
            synchronized (this) {
                if (discarded || ended)
                    return false;
                blocks.add(block);
                queued += block.length;
                if (eachWait && (frameEnd || queued >= BATCH))
                    notifyAll();
            }
            for (;;) {
                synchronized (this) {
                    if (!eachWait || queued <= STREAM_LIMIT || discarded || failure != null)
                        return true;
                    try {
                        wait(POLL_MILLIS);
                    } catch (InterruptedException e) {
                        return true;
                    }
                }
                core.endDropped();
            }
        }

        synchronized void errors(byte[] payload) {
            errors.write(payload, 0, Math.min(payload.length, Math.max(0, ERROR_LIMIT - errors.size())));
        }

        synchronized void end(int status) {
            this.status = status;
            ended = true;
            notifyAll();
        }

        synchronized void fail(IOException e) {
            if (failure == null)
                failure = e;
            notifyAll();
        }

        /** Drops what it holds and all that comes; true the first time, when a K is owed. */
        synchronized boolean discard() {
            boolean first = !discarded && !ended && failure == null;
            discarded = true;
            dropBlocks();
            notifyAll();
            return first;
        }

        private void dropBlocks() {
            for (Block b; (b = blocks.poll()) != null;)
                core.recycle(b);
            blockAt = 0;
            queued = 0;
        }

        // The caller's side.

        /** All of the output, up to its end. */
        byte[] all() throws IOException {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            byte[] buf = new byte[65536];
            for (int n; (n = read(buf, 0, buf.length)) >= 0;)
                out.write(buf, 0, n);
            return out.toByteArray();
        }

        @Override
        public int read(byte[] b, int off, int len) throws IOException {
            long until = eachWait ? now() + timeoutMillis : callDeadline;
            synchronized (this) {
                while (blocks.isEmpty() && !ended && failure == null && !discarded) {
                    if (!waitUntil(until))
                        break;
                }
                if (!blocks.isEmpty()) {
                    Block block = blocks.peek();
                    int n = Math.min(len, block.length - blockAt);
                    System.arraycopy(block.data, blockAt, b, off, n);
                    blockAt += n;
                    if (blockAt == block.length) {
                        core.recycle(blocks.poll());
                        blockAt = 0;
                    }
                    queued -= n;
                    notifyAll();
                    return n;
                }
                if (failure != null)
                    throw new IOException(failure.getMessage(), failure);
                if (ended)
                    return -1;
            }
            throw timedOutOrClosed();
        }

        @Override
        public void finish() throws IOException {
            long until = eachWait ? now() + timeoutMillis : callDeadline;
            synchronized (this) {
                while (!ended && failure == null && !discarded) {
                    if (!waitUntil(until))
                        break;
                }
                if (failure != null)
                    throw new IOException(failure.getMessage(), failure);
                if (ended) {
                    if (status != 0)
                        throw failure(status, null);
                    return;
                }
            }
            throw timedOutOrClosed();
        }

        /**
         * Waits on this until the deadline; false once it has passed or
         * the thread is interrupted, each of which ends the request.
         */
        private boolean waitUntil(long until) throws IOException {
            long left = until - now();
            if (Thread.currentThread().isInterrupted() || left <= 0)
                return false;
            try {
                wait(Math.min(left, POLL_MILLIS));
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                return false;
            }
            return true;
        }

        /** Ends the request by K, waits a moment for its end frame, and says why. */
        private IOException timedOutOrClosed() throws IOException {
            boolean interrupted = Thread.interrupted();
            synchronized (this) {
                if (discarded)
                    return new IOException("quorvel " + command.get(0) + ": stream closed");
                timedOut = !interrupted;
            }
            kill();
            long until = now() + GRACE_MILLIS;
            synchronized (this) {
                while (!ended && failure == null && now() < until) {
                    try {
                        wait(POLL_MILLIS);
                    } catch (InterruptedException e) {
                        interrupted = true;
                    }
                }
                discarded = true;
                dropBlocks();
            }
            if (interrupted) {
                Thread.currentThread().interrupt();
                return new InterruptedIOException("interrupted while waiting for quorvel " + command.get(0));
            }
            return failure(QuorvelException.TIMED_OUT,
                           "ended after " + (eachWait ? "writing nothing" : "running") + " for " + timeoutMillis + " ms");
        }

        /** Sends K once, unless the request has ended. */
        private void kill() {
            synchronized (this) {
                if (killed || ended || failure != null)
                    return;
                killed = true;
            }
            try {
                core.send(id, 'K', new byte[0]);
            } catch (IOException e) {
                // The session has gone, and the request with it.
            }
        }

        @Override
        public void abandon() {
            synchronized (this) {
                if (owner != null)
                    owner.clear();
            }
            if (discard())
                kill();
        }

        @Override
        public synchronized QuorvelException failure(int status, String what) {
            return new QuorvelException(command, status, errorText(), what);
        }

        @Override
        public synchronized String errorText() {
            return new String(errors.toByteArray(), StandardCharsets.UTF_8);
        }
    }

    /** Output as the reader read it: {@code length} bytes of {@code data}. */
    private static final class Block {
        final byte[] data = new byte[BLOCK];
        int length;
    }

    /** The reference by which a stream dropped unclosed is found, and its request ended. */
    private static final class Owner extends PhantomReference<Object> {
        final Request request;

        Owner(Object stream, ReferenceQueue<Object> queue, Request request) {
            super(stream, queue);
            this.request = request;
        }
    }

    private static int be32(byte[] b, int at) {
        return (b[at] & 0xFF) << 24 | (b[at + 1] & 0xFF) << 16 | (b[at + 2] & 0xFF) << 8 | (b[at + 3] & 0xFF);
    }

    private static void putBe32(byte[] b, int at, int v) {
        b[at] = (byte) (v >>> 24);
        b[at + 1] = (byte) (v >>> 16);
        b[at + 2] = (byte) (v >>> 8);
        b[at + 3] = (byte) v;
    }

    /** The exit status, or null while the process runs. */
    private static Integer exitStatus(Process process) {
        try {
            return process.exitValue();
        } catch (IllegalThreadStateException e) {
            return null;
        }
    }

    private static void sleep(long millis) {
        try {
            Thread.sleep(millis);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private static void join(Thread t, long until) {
        for (long left; t.isAlive() && (left = until - now()) > 0;) {
            try {
                t.join(left);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                return;
            }
        }
    }
}
