package org.quorvel;

import java.io.IOException;

/**
 * One running command as a stream or a listing reads it: a process of its
 * own ({@link Call}) or a request of a session.
 */
interface Run {
    /** Reads standard output; -1 at its end. Each wait is bounded by the timeout. */
    int read(byte[] b, int off, int len) throws IOException;

    /** After the end of standard output, waits for the end; throws unless the status is 0. */
    void finish() throws IOException;

    /** Ends the command, if it still runs, and reports nothing. */
    void abandon();

    /** The exception for this run, with what standard error has held so far. */
    QuorvelException failure(int status, String what);

    /** What standard error has held so far, decoded as UTF-8. */
    String errorText();
}
