package org.quorvel;

import java.io.IOException;
import java.io.InputStream;
import java.io.InterruptedIOException;
import java.util.Arrays;
import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * The standard output of a running {@code ct}, read as it arrives. A
 * thread moves it in blocks through a short queue, so that each read waits
 * at most the timeout for the program and a program that stops writing is
 * ended. Closing the stream after its end waits for the exit and checks
 * the status; closing it earlier ends the program.
 */
final class ContentStream extends InputStream {
    private static final int BLOCK = 64 * 1024;
    private static final byte[] END = new byte[0];

    /** Reads the program's output in blocks into the queue, then END. */
    private final class Pump extends Thread {
        private final InputStream in;
        volatile IOException failure;

        Pump(InputStream in) {
            super("quorvel-stdout");
            setDaemon(true);
            this.in = in;
        }

        @Override
        public void run() {
            try {
                for (;;) {
                    byte[] buf = new byte[BLOCK];
                    int n = in.read(buf);
                    if (n < 0)
                        break;
                    if (n > 0 && !hand(n == BLOCK ? buf : Arrays.copyOf(buf, n)))
                        return;
                }
            } catch (IOException e) {
                failure = e;
            } catch (InterruptedException e) {
                return;
            } finally {
                Call.close(in);
            }
            try {
                hand(END);
            } catch (InterruptedException e) {
                // The reader has gone.
            }
        }

        /** Puts one block in the queue unless the stream was closed; false when it was. */
        private boolean hand(byte[] block) throws InterruptedException {
            while (!blocks.offer(block, 100, TimeUnit.MILLISECONDS))
                if (closed)
                    return false;
            return true;
        }
    }

    private final Call call;
    private final long timeoutMillis;
    private final BlockingQueue<byte[]> blocks = new ArrayBlockingQueue<byte[]>(4);
    private final Pump pump;
    private byte[] block = END;
    private int at;
    private boolean ended;
    private volatile boolean closed;

    ContentStream(Call call, long timeoutMillis) {
        this.call = call;
        this.timeoutMillis = timeoutMillis;
        pump = new Pump(call.process.getInputStream());
        try {
            pump.start();
        } catch (RuntimeException | Error e) {
            call.process.destroy();
            throw e;
        }
    }

    @Override
    public int read() throws IOException {
        byte[] one = new byte[1];
        int n = read(one, 0, 1);
        return n < 0 ? -1 : one[0] & 0xFF;
    }

    @Override
    public int read(byte[] b, int off, int len) throws IOException {
        if (off < 0 || len < 0 || len > b.length - off)
            throw new IndexOutOfBoundsException();
        if (closed)
            throw new IOException("stream closed");
        if (len == 0)
            return 0;
        while (at == block.length) {
            if (ended)
                return -1;
            byte[] next;
            try {
                next = blocks.poll(timeoutMillis, TimeUnit.MILLISECONDS);
            } catch (InterruptedException e) {
                abandon();
                Thread.currentThread().interrupt();
                throw new InterruptedIOException("interrupted while reading from quorvel ct");
            }
            if (next == null) {
                abandon();
                throw call.failure(QuorvelException.TIMED_OUT, "ended after writing nothing for " + timeoutMillis + " ms");
            }
            if (next == END) {
                ended = true;
                if (pump.failure != null)
                    throw pump.failure;
            }
            block = next;
            at = 0;
        }
        int n = Math.min(len, block.length - at);
        System.arraycopy(block, at, b, off, n);
        at += n;
        return n;
    }

    @Override
    public int available() {
        return block.length - at;
    }

    /**
     * After the end of the output, waits for the exit and throws a
     * {@link QuorvelException} unless the status is 0; before it, ends the
     * program and checks nothing.
     */
    @Override
    public void close() throws IOException {
        if (closed)
            return;
        if (!ended) {
            abandon();
            return;
        }
        closed = true;
        call.finish(Call.now() + timeoutMillis);
    }

    private void abandon() throws InterruptedIOException {
        closed = true;
        blocks.clear();
        call.end(pump);
    }
}
