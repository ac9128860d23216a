package org.quorvel;

import java.io.IOException;
import java.io.InputStream;
import java.util.List;

/**
 * The standard output of a running {@code ct}, read from the pipe on the
 * caller's thread. Each read waits at most the timeout for the program; a
 * program that stops writing is ended. The read that reaches the end waits
 * for the exit and throws unless the copy succeeded, so that a failed copy
 * never reads as a complete one. Closing the stream before its end ends
 * the program, and so does dropping it unclosed.
 */
final class ContentStream extends InputStream {
    private final Run call;
    private final byte[] one = new byte[1];
    /** Set once the end was read and the status checked; a failure is thrown again by every later read. */
    private boolean ended;
    private boolean closed;
    private IOException failure;
    /** Written after each read, which keeps the stream reachable while its read runs. */
    private long read;

    ContentStream(List<String> argv, List<String> command, long timeoutMillis) throws IOException {
        call = new Call(argv, command, timeoutMillis, true, this);
    }

    /** The output of a run started elsewhere, such as a request of a session. */
    ContentStream(Run run) {
        call = run;
    }

    @Override
    public int read() throws IOException {
        int n = read(one, 0, 1);
        return n < 0 ? -1 : one[0] & 0xFF;
    }

    @Override
    public int read(byte[] b, int off, int len) throws IOException {
        if (off < 0 || len < 0 || len > b.length - off)
            throw new IndexOutOfBoundsException();
        if (closed)
            throw new IOException("stream closed");
        if (failure != null)
            throw failure;
        if (ended)
            return -1;
        if (len == 0)
            return 0;
        int n = call.read(b, off, len);
        if (n < 0) {
            ended = true;
            try {
                call.finish();
            } catch (IOException e) {
                failure = e;
                throw e;
            }
        }
        read += n;
        return n;
    }

    /** Ends the program unless the end was read; reports nothing. */
    @Override
    public void close() {
        closed = true;
        call.abandon();
    }
}
