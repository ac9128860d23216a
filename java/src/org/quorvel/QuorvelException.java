package org.quorvel;

import java.io.IOException;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * A run of quorvel that failed: it exited with a status other than 0, or it
 * ran past its timeout and was ended. It carries the command (quorvel's own
 * arguments, from the command word on), the exit status and what the
 * program wrote to standard error. The message tells a status of quorvel's
 * own from one that the shell or a signal produced.
 */
public final class QuorvelException extends IOException {
    private static final long serialVersionUID = 1L;

    /** The {@link #status()} of a run that was ended because it ran past its timeout. */
    public static final int TIMED_OUT = -1;

    private final List<String> command;
    private final int status;
    private final String standardError;

    QuorvelException(List<String> command, int status, String standardError, String what) {
        super(message(command, status, standardError, what));
        this.command = Collections.unmodifiableList(new ArrayList<String>(command));
        this.status = status;
        this.standardError = standardError;
    }

    /** Returns quorvel's arguments for this run, from the command word on, for example {@code [rm, -r, --, /sdcard/x]}. */
    public List<String> command() {
        return command;
    }

    /** Returns the exit status, or {@link #TIMED_OUT} when the run was ended for taking too long. */
    public int status() {
        return status;
    }

    /** Returns what the program wrote to standard error, decoded as UTF-8; its first 64 KiB at most. */
    public String standardError() {
        return standardError;
    }

    /** Returns whether the run was ended because it ran past its timeout. */
    public boolean timedOut() {
        return status == TIMED_OUT;
    }

    /** The statuses each command exits with by itself, 0 included. */
    private static int[] ownStatuses(String word) {
        if (word.equals("ls") || word.equals("ln") || word.equals("mr") || word.equals("mv"))
            return new int[] {0, 255};
        if (word.equals("rl") || word.equals("ct"))
            return new int[] {0, 1};
        if (word.equals("cn"))
            return new int[] {0, 10};
        if (word.equals("rm"))
            return new int[] {0, 1, 255};
        if (word.equals("fs"))
            return new int[] {0, 10, 255};
        return new int[] {0};
    }

    private static String describeStatus(String word, int status) {
        for (int own : ownStatuses(word))
            if (own == status)
                return "status " + status;
        String notOurs = ", not a status of quorvel " + word;
        if (status == 126)
            return "status 126 (the shell found the program but could not run it" + notOurs + ")";
        if (status == 127)
            return "status 127 (the shell did not find the program" + notOurs + ")";
        if (status > 128 && status <= 128 + 64)
            return "status " + status + " (killed by signal " + (status - 128) + notOurs + ")";
        return "status " + status + " (" + notOurs.substring(2) + ")";
    }

    private static String message(List<String> command, int status, String standardError, String what) {
        StringBuilder text = new StringBuilder("quorvel");
        for (String arg : command)
            text.append(' ').append(Quorvel.quoteIfNeeded(arg));
        text.append(": ");
        if (what != null)
            text.append(what);
        else
            text.append(describeStatus(command.isEmpty() ? "" : command.get(0), status));
        String errors = standardError.trim();
        if (!errors.isEmpty())
            text.append(": ").append(errors);
        return text.toString();
    }
}
