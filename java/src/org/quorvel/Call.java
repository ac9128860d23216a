package org.quorvel;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.InterruptedIOException;
import java.lang.ref.PhantomReference;
import java.lang.ref.ReferenceQueue;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.util.List;

/**
 * One run of the program. The calling thread reads its standard output
 * and waits for its exit; two threads of the call's own drain standard
 * error and watch the caller: one that waits past its deadline, or whose
 * thread is interrupted while it waits, has the process ended under it.
 * Neither thread lets a throwable escape: what one catches is raised in
 * the caller. Standard input is closed at once, since no command is given
 * anything to read there.
 */
final class Call implements Run {
    /** How much of standard error is kept for the exception; the rest is read and dropped. */
    private static final int ERROR_LIMIT = 64 * 1024;
    /** How long a process ended with SIGTERM is given before SIGKILL, and the threads to end after it. */
    private static final long GRACE_MILLIS = 500;
    /** How often the watch looks at the caller, and how soon it sees an interrupt. */
    private static final long POLL_MILLIS = 50;

    /** Why the call ended early; RUNNING and FINISHED are no reason. */
    private static final int RUNNING = 0, FINISHED = 1, TIMED_OUT = 2, INTERRUPTED = 3, CLOSED = 4, FAILED = 5;

    /** Reads standard error to its end, keeping its first ERROR_LIMIT bytes. */
    private final class Drain extends Thread {
        private final InputStream in;
        private final ByteArrayOutputStream kept = new ByteArrayOutputStream();
        private IOException failure;

        Drain(InputStream in) {
            super("quorvel-stderr");
            setDaemon(true);
            this.in = in;
        }

        @Override
        public void run() {
            try {
                byte[] buf = new byte[8192];
                for (int n; (n = in.read(buf)) > 0;)
                    synchronized (this) {
                        kept.write(buf, 0, Math.min(n, Math.max(0, ERROR_LIMIT - kept.size())));
                    }
            } catch (IOException e) {
                synchronized (this) {
                    failure = e;
                }
            } catch (Throwable t) {
                fail(t);
            } finally {
                close(in);
            }
        }

        /** What standard error has held so far, decoded as UTF-8. */
        synchronized String text() {
            if (failure != null && state != CLOSED && state != TIMED_OUT && state != INTERRUPTED)
                return "(standard error could not be read: " + failure.getMessage() + ")";
            return new String(kept.toByteArray(), StandardCharsets.UTF_8);
        }
    }

    /**
     * Ends the process when the caller waits past its deadline, when the
     * caller's thread is interrupted while it waits, or when the object
     * that owns the call (an open stream) has been dropped unclosed.
     */
    private final class Watch extends Thread {
        private final ReferenceQueue<Object> dropped = new ReferenceQueue<Object>();
        private final PhantomReference<Object> owner;

        Watch(Object owner) {
            super("quorvel-watch");
            setDaemon(true);
            this.owner = owner == null ? null : new PhantomReference<Object>(owner, dropped);
        }

        @Override
        public void run() {
            try {
                boolean gone = false;
                while (state == RUNNING) {
                    // The deadline is read after the waiter: it is then the waiter's or a later one.
                    Thread waiter = Call.this.waiter;
                    long deadline = Call.this.deadline;
                    long now = now();
                    if (waiter != null && now >= deadline) {
                        end(TIMED_OUT);
                    } else if (waiter != null && waiter.isInterrupted()) {
                        end(INTERRUPTED);
                    } else if (gone && waiter == null) {
                        end(CLOSED);
                    } else {
                        long pause = waiter == null ? POLL_MILLIS : Math.max(1, Math.min(POLL_MILLIS, deadline - now));
                        try {
                            gone |= owner != null ? dropped.remove(pause) != null : pause(pause);
                        } catch (InterruptedException e) {
                            // The call has finished; the loop sees it.
                        }
                    }
                }
            } catch (Throwable t) {
                fail(t);
            }
            if (owner != null)
                owner.clear();
        }

        private boolean pause(long millis) throws InterruptedException {
            Thread.sleep(millis);
            return false;
        }
    }

    final List<String> command;
    private final Process process;
    private final InputStream output;
    private final Drain errors;
    private final Watch watch;
    private final long timeoutMillis;
    private final boolean eachWait;
    private final long callDeadline;
    /** The thread that waits for the program, and until when; null when none waits. */
    private volatile Thread waiter;
    private volatile long deadline;
    private volatile int state = RUNNING;
    /** What a thread of the call caught, to be raised in the caller. */
    private Throwable thrown;

    /**
     * Starts the program; {@code command} is quorvel's part of
     * {@code argv}, for messages. The timeout bounds the whole call, or
     * with {@code eachWait} each wait for the program apart. When
     * {@code owner} is not null, the program is ended once {@code owner}
     * is no longer reachable.
     */
    Call(List<String> argv, List<String> command, long timeoutMillis, boolean eachWait, Object owner) throws IOException {
        this.command = command;
        this.timeoutMillis = timeoutMillis;
        this.eachWait = eachWait;
        this.callDeadline = now() + timeoutMillis;
        try {
            process = new ProcessBuilder(argv).start();
        } catch (IOException e) {
            throw new IOException("cannot run " + Quorvel.quoteIfNeeded(argv.get(0)) + ": " + e.getMessage(), e);
        }
        output = process.getInputStream();
        Drain drain = null;
        Watch watching = null;
        try {
            process.getOutputStream().close();
            drain = new Drain(process.getErrorStream());
            watching = new Watch(owner);
            drain.start();
            watching.start();
        } catch (IOException | RuntimeException | Error e) {
            state = FAILED;
            kill();
            close(output);
            throw e;
        }
        errors = drain;
        watch = watching;
    }

    /**
     * Reads standard output on the calling thread; -1 at its end. Past
     * the deadline, or when the thread is interrupted, the process is
     * ended and the read throws.
     */
    @Override
    public int read(byte[] b, int off, int len) throws IOException {
        begin();
        int n;
        try {
            n = output.read(b, off, len);
        } catch (IOException e) {
            waiter = null;
            if (state != RUNNING)
                throw ended();
            abandon();
            throw e;
        } catch (Throwable t) {
            waiter = null;
            abandon();
            throw t;
        }
        waiter = null;
        if (state != RUNNING)
            throw ended();
        return n;
    }

    /**
     * After the end of standard output, waits for the exit and for the end
     * of standard error; throws unless the status is 0. The call's threads
     * have ended when this returns.
     */
    @Override
    public void finish() throws IOException {
        begin();
        int status;
        try {
            status = process.waitFor();
            // Standard error ends with the process, unless a child of it
            // holds it open; the watch bounds this wait as any other.
            while (errors.isAlive() && state == RUNNING)
                errors.join(POLL_MILLIS);
        } catch (InterruptedException e) {
            waiter = null;
            Thread.currentThread().interrupt();
            end(INTERRUPTED);
            throw ended();
        } catch (Throwable t) {
            waiter = null;
            abandon();
            throw t;
        }
        waiter = null;
        if (!end(FINISHED))
            throw ended();
        join(watch, now() + GRACE_MILLIS);
        raiseThrown();
        if (status != 0)
            throw failure(status, null);
    }

    /** Ends the process, if it still runs, and reports nothing. */
    @Override
    public void abandon() {
        end(CLOSED);
    }

    /** Whether the call is over: finished, failed or ended. */
    boolean over() {
        return state != RUNNING;
    }

    /** The exception for this run, with what standard error has held so far. */
    @Override
    public QuorvelException failure(int status, String what) {
        return new QuorvelException(command, status, errors.text(), what);
    }

    /** What standard error has held so far, decoded as UTF-8. */
    @Override
    public String errorText() {
        return errors.text();
    }

    /** Marks the calling thread as waiting for the program. */
    private void begin() throws IOException {
        long until = eachWait ? now() + timeoutMillis : callDeadline;
        if (state == RUNNING && Thread.currentThread().isInterrupted())
            end(INTERRUPTED);
        else if (state == RUNNING && now() >= until)
            end(TIMED_OUT);
        if (state != RUNNING)
            throw ended();
        deadline = until;
        waiter = Thread.currentThread();
    }

    /**
     * Moves the call from RUNNING to {@code why}, once; true for the one
     * thread that does. Any reason but FINISHED ends the process first,
     * and waits a moment for standard error.
     */
    private boolean end(int why) {
        synchronized (this) {
            if (state != RUNNING)
                return false;
            state = why;
        }
        // Process.destroy closes the streams too; after a normal end
        // nothing reads the output any more.
        if (why != FINISHED)
            kill();
        close(output);
        if (why != FINISHED && Thread.currentThread() != errors)
            join(errors, now() + GRACE_MILLIS);
        if (watch != null && Thread.currentThread() != watch)
            watch.interrupt();
        return true;
    }

    /** Records what a thread of the call caught and ends the call; the caller raises it. */
    private void fail(Throwable t) {
        synchronized (this) {
            if (thrown == null)
                thrown = t;
        }
        end(FAILED);
    }

    private void raiseThrown() {
        Throwable t;
        synchronized (this) {
            t = thrown;
        }
        if (t instanceof Error)
            throw (Error) t;
        if (t instanceof RuntimeException)
            throw (RuntimeException) t;
    }

    /**
     * The exception for a call that ended early, thrown in the caller once
     * the ending is complete: the process gone, the threads ended.
     */
    private IOException ended() {
        if (Thread.currentThread() != watch)
            join(watch, now() + 3 * GRACE_MILLIS);
        join(errors, now() + GRACE_MILLIS);
        raiseThrown();
        switch (state) {
        case TIMED_OUT:
            return failure(QuorvelException.TIMED_OUT,
                           "ended after " + (eachWait ? "writing nothing" : "running") + " for " + timeoutMillis + " ms");
        case INTERRUPTED:
            Thread.currentThread().interrupt();
            return new InterruptedIOException("interrupted while waiting for quorvel " + command.get(0));
        default:
            return new IOException("quorvel " + command.get(0) + ": stream closed");
        }
    }

    /**
     * Ends the process: Process.destroy (SIGTERM; SIGKILL on Android),
     * then SIGKILL when it still runs after a grace, as a shell that
     * ignores SIGTERM does while its child runs.
     */
    private void kill() {
        process.destroy();
        if (!exits(now() + GRACE_MILLIS)) {
            destroyForcibly(process);
            exits(now() + GRACE_MILLIS);
        }
    }

    /** Waits until {@code until} for the process to exit; whether it did. */
    private boolean exits(long until) {
        boolean interrupted = false;
        try {
            for (;;) {
                try {
                    process.exitValue();
                    return true;
                } catch (IllegalThreadStateException e) {
                    if (now() >= until)
                        return false;
                }
                try {
                    Thread.sleep(2);
                } catch (InterruptedException e) {
                    interrupted = true;
                }
            }
        } finally {
            if (interrupted)
                Thread.currentThread().interrupt();
        }
    }

    /**
     * SIGKILL: Process.destroyForcibly where the platform has it (Java 8,
     * Android 8.0); before Android 8.0, destroy sent SIGKILL already.
     */
    static void destroyForcibly(Process process) {
        try {
            Method forcibly = Process.class.getMethod("destroyForcibly");
            forcibly.invoke(process);
        } catch (ReflectiveOperationException e) {
            process.destroy();
        }
    }

    /** Waits for {@code t} to end until {@code until}, passing over interrupts; whether it ended. */
    private static boolean join(Thread t, long until) {
        boolean interrupted = false;
        try {
            for (long left; t.isAlive() && (left = until - now()) > 0;) {
                try {
                    t.join(left);
                } catch (InterruptedException e) {
                    interrupted = true;
                }
            }
        } finally {
            if (interrupted)
                Thread.currentThread().interrupt();
        }
        return !t.isAlive();
    }

    /** Milliseconds on a clock that no change of the date moves. */
    static long now() {
        return System.nanoTime() / 1000000;
    }

    static void close(InputStream in) {
        try {
            in.close();
        } catch (IOException e) {
            // Nothing more is read from it.
        }
    }
}
