package org.quorvel;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.InterruptedIOException;
import java.nio.charset.StandardCharsets;
import java.util.List;

/**
 * One run of the program: the process, a thread that drains its standard
 * error and a thread that waits for its exit. Standard input is closed at
 * once, since no command is given anything to read there.
 */
final class Call {
    /** How much of standard error is kept for the exception; the rest is read and dropped. */
    private static final int ERROR_LIMIT = 64 * 1024;
    /** How long the threads are given to end after the process was ended. */
    private static final long GRACE_MILLIS = 2000;

    /** Reads a stream to its end, keeping at most a given number of bytes. */
    static final class Drain extends Thread {
        private final InputStream in;
        private final int limit;
        private final ByteArrayOutputStream kept = new ByteArrayOutputStream();
        private volatile IOException failure;

        Drain(InputStream in, int limit, String name) {
            super(name);
            setDaemon(true);
            this.in = in;
            this.limit = limit;
        }

        @Override
        public void run() {
            byte[] buf = new byte[64 * 1024];
            try {
                for (int n; (n = in.read(buf)) > 0;)
                    kept.write(buf, 0, Math.min(n, Math.max(0, limit - kept.size())));
            } catch (IOException e) {
                failure = e;
            } finally {
                close(in);
            }
        }

        /** The bytes kept so far. */
        byte[] bytes() throws IOException {
            if (failure != null)
                throw failure;
            return kept.toByteArray();
        }
    }

    /** Waits for the process to exit and keeps its status. */
    private static final class Reaper extends Thread {
        private final Process process;
        private volatile int status = QuorvelException.TIMED_OUT;

        Reaper(Process process) {
            super("quorvel-wait");
            setDaemon(true);
            this.process = process;
        }

        @Override
        public void run() {
            try {
                status = process.waitFor();
            } catch (InterruptedException e) {
                // Nothing interrupts this thread; if something does, the status stays unknown.
            }
        }
    }

    final List<String> command;
    final Process process;
    private final Drain errors;
    private final Reaper reaper;

    /** Starts the program; {@code command} is quorvel's part of {@code argv}, for messages. */
    Call(List<String> argv, List<String> command) throws IOException {
        this.command = command;
        try {
            process = new ProcessBuilder(argv).start();
        } catch (IOException e) {
            throw new IOException("cannot run " + Quorvel.quoteIfNeeded(argv.get(0)) + ": " + e.getMessage(), e);
        }
        errors = new Drain(process.getErrorStream(), ERROR_LIMIT, "quorvel-stderr");
        reaper = new Reaper(process);
        try {
            process.getOutputStream().close();
            errors.start();
            reaper.start();
        } catch (IOException | RuntimeException | Error e) {
            process.destroy();
            throw e;
        }
    }

    /** Reads standard output to its end and returns it once the process has exited with status 0. */
    byte[] collect(long timeoutMillis) throws IOException {
        Drain output = new Drain(process.getInputStream(), Integer.MAX_VALUE, "quorvel-stdout");
        try {
            output.start();
        } catch (RuntimeException | Error e) {
            end();
            throw e;
        }
        long deadline = now() + timeoutMillis;
        if (!join(output, deadline)) {
            end(output);
            throw failure(QuorvelException.TIMED_OUT, "ended after running for " + timeoutMillis + " ms");
        }
        finish(deadline);
        return output.bytes();
    }

    /**
     * Waits, until {@code deadline}, for standard error to end and the
     * process to exit; throws unless the status is 0.
     */
    void finish(long deadline) throws IOException {
        if (!join(errors, deadline) || !join(reaper, deadline)) {
            end();
            throw failure(QuorvelException.TIMED_OUT, "ended after running past its timeout");
        }
        int status = reaper.status;
        if (status != 0)
            throw failure(status, null);
    }

    /** Ends the process and gives the threads, {@code more} among them, a moment to see it. */
    void end(Thread... more) throws InterruptedIOException {
        process.destroy();
        long deadline = now() + GRACE_MILLIS;
        for (Thread t : more)
            join(t, deadline);
        join(errors, deadline);
        join(reaper, deadline);
    }

    /** What standard error has held so far, decoded as UTF-8. */
    String errorText() {
        try {
            return new String(errors.bytes(), StandardCharsets.UTF_8);
        } catch (IOException e) {
            return "(standard error could not be read: " + e.getMessage() + ")";
        }
    }

    /** The exception for this run, with what standard error has held so far. */
    QuorvelException failure(int status, String what) {
        return new QuorvelException(command, status, errorText(), what);
    }

    /** Waits for {@code t} to end until {@code deadline}; an interrupt ends the process and is passed on. */
    boolean join(Thread t, long deadline) throws InterruptedIOException {
        try {
            for (long left; t.isAlive() && (left = deadline - now()) > 0;)
                t.join(left);
        } catch (InterruptedException e) {
            process.destroy();
            Thread.currentThread().interrupt();
            throw new InterruptedIOException("interrupted while waiting for quorvel " + command.get(0));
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
