package org.quorvel;

import java.io.IOException;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * A run of quorvel that failed: it exited with a status other than 0, or it
 * ran past its timeout and was ended. It carries the command (quorvel's own
 * arguments, from the command word on), the exit status, what the program
 * wrote to standard error and, read from that, the {@link Reason} a
 * program can act on. The message tells a status of quorvel's own from
 * one that the shell or a signal produced.
 */
public final class QuorvelException extends IOException {
    private static final long serialVersionUID = 1L;

    /**
     * Why a command failed, as far as its message says: each command ends
     * a failure's message with the system's text for the error, and the
     * two C libraries a device or a host may have word some of them
     * differently ({@code Stale NFS file handle} on Android,
     * {@code Stale file handle} with the GNU one); both wordings are known.
     */
    public enum Reason {
        /** No such file or directory. */
        NOT_FOUND("No such file or directory"),
        /** Permission denied, or operation not permitted. */
        ACCESS_DENIED("Permission denied", "Operation not permitted"),
        /** The file exists. */
        EXISTS("File exists"),
        /** The directory is not empty. */
        NOT_EMPTY("Directory not empty"),
        /** A part of the path, or the path itself, is not a directory. */
        NOT_A_DIRECTORY("Not a directory"),
        /** The path is a directory. */
        IS_A_DIRECTORY("Is a directory"),
        /** No space left on the device, or the quota is exceeded. */
        NO_SPACE("No space left on device", "Disk quota exceeded", "Quota exceeded"),
        /** The file system is mounted read-only. */
        READ_ONLY("Read-only file system"),
        /** A rename across file systems. */
        CROSS_DEVICE("Invalid cross-device link", "Cross-device link"),
        /** A stale file handle: what the command was in changed under it, or a network file system lost it. */
        STALE("Stale file handle", "Stale NFS file handle"),
        /** A name or path too long, or too many symbolic links on the way; also mv's "path too long". */
        TOO_LONG("File name too long", "Too many levels of symbolic links", "Too many symbolic links encountered"),
        /**
         * Anything else: another error, a timeout, an interrupt, a signal,
         * a status from the shell or {@code su} rather than the command.
         */
        OTHER;

        /** The system's texts for it, the GNU C library's wording and, where it differs, Android's. */
        private final String[] texts;

        Reason(String... texts) {
            this.texts = texts;
        }
    }

    /** The {@link #status()} of a run that was ended because it ran past its timeout. */
    public static final int TIMED_OUT = -1;

    private final List<String> command;
    private final int status;
    private final String standardError;
    private final Reason reason;

    QuorvelException(List<String> command, int status, String standardError, String what) {
        super(message(command, status, standardError, what));
        this.command = Collections.unmodifiableList(new ArrayList<String>(command));
        this.status = status;
        this.standardError = standardError;
        String word = command.isEmpty() ? "" : command.get(0);
        this.reason = what == null && status != 0 && isOwn(word, status) ? reasonOf(standardError) : Reason.OTHER;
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

    /**
     * Returns why the command failed, read from its message; {@link Reason#OTHER}
     * when the message names no reason, or the status is not the command's own.
     */
    public Reason reason() {
        return reason;
    }

    /**
     * The reason of the first line of standard error that ends with one of
     * the system's texts (a path in the line cannot be taken for it, since
     * the text comes last), or mv's own "path too long".
     */
    private static Reason reasonOf(String standardError) {
        for (String line : standardError.split("\n")) {
            if (line.equals("path too long"))
                return Reason.TOO_LONG;
            for (Reason reason : Reason.values())
                for (String text : reason.texts) {
                    int at = line.length() - text.length();
                    if (line.endsWith(text) && (at == 0 || line.charAt(at - 1) == ' '))
                        return reason;
                }
        }
        return Reason.OTHER;
    }

    private static boolean isOwn(String word, int status) {
        for (int own : ownStatuses(word))
            if (own == status)
                return true;
        return false;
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
        if (isOwn(word, status))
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
