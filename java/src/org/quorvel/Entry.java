package org.quorvel;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;

/**
 * One file-system entry as {@code quorvel ls -lE} describes it: its name,
 * type, permission bits, owner, group, size and modification time, and for
 * a symbolic link its text and what it leads to. Entries are immutable.
 */
public final class Entry {
    /** The type of an entry, from the first letter of its mode. */
    public enum Type {
        FILE, DIRECTORY, LINK, FIFO, SOCKET, CHARACTER_DEVICE, BLOCK_DEVICE, OTHER
    }

    /** A modification time in the device's local time, to the minute. */
    public static final class Time {
        private final int year;
        private final int month;
        private final int day;
        private final int hour;
        private final int minute;

        Time(int year, int month, int day, int hour, int minute) {
            this.year = year;
            this.month = month;
            this.day = day;
            this.hour = hour;
            this.minute = minute;
        }

        /** Returns the year, for example 2026. */
        public int year() {
            return year;
        }

        /** Returns the month, 1 to 12. */
        public int month() {
            return month;
        }

        /** Returns the day of the month, 1 to 31. */
        public int day() {
            return day;
        }

        /** Returns the hour, 0 to 23. */
        public int hour() {
            return hour;
        }

        /** Returns the minute, 0 to 59. */
        public int minute() {
            return minute;
        }

        @Override
        public boolean equals(Object o) {
            if (!(o instanceof Time))
                return false;
            Time t = (Time) o;
            return year == t.year && month == t.month && day == t.day && hour == t.hour && minute == t.minute;
        }

        @Override
        public int hashCode() {
            return (((year * 13 + month) * 32 + day) * 24 + hour) * 60 + minute;
        }

        /** Returns the time as ls writes it, {@code YYYY-MM-DD HH:MM}, in ASCII digits whatever the locale. */
        @Override
        public String toString() {
            return String.format(Locale.ROOT, "%04d-%02d-%02d %02d:%02d", year, month, day, hour, minute);
        }
    }

    /** Set-user-ID, set-group-ID and sticky bits, as in {@link #permissions()}. */
    public static final int SET_USER_ID = 04000, SET_GROUP_ID = 02000, STICKY = 01000;

    private static final String UNKNOWN_TIME = "????-??-?? ??:??";

    private final byte[] name;
    private final Type type;
    private final int permissions;
    private final String owner;
    private final String group;
    private final long size;
    private final Time modified;
    private final byte[] linkTarget;
    private final boolean linksToDirectory;
    private final long linkTargetSize;

    private Entry(byte[] name, Type type, int permissions, String owner, String group, long size, Time modified,
                  byte[] linkTarget, boolean linksToDirectory, long linkTargetSize) {
        this.name = name;
        this.type = type;
        this.permissions = permissions;
        this.owner = owner;
        this.group = group;
        this.size = size;
        this.modified = modified;
        this.linkTarget = linkTarget;
        this.linksToDirectory = linksToDirectory;
        this.linkTargetSize = linkTargetSize;
    }

    /** Returns the name decoded as UTF-8; a byte sequence that is not UTF-8 becomes U+FFFD. */
    public String name() {
        return utf8(name);
    }

    /** Returns the exact bytes of the name (a copy). */
    public byte[] nameBytes() {
        return name.clone();
    }

    /** Returns the entry's type; a symbolic link is {@link Type#LINK}, whatever it leads to. */
    public Type type() {
        return type;
    }

    /**
     * Returns the permission bits: {@code 0777} for read, write and execute
     * of owner, group and others, with {@link #SET_USER_ID},
     * {@link #SET_GROUP_ID} and {@link #STICKY}.
     */
    public int permissions() {
        return permissions;
    }

    /** Returns the owner's user name, or the user id in decimal when the device has no name for it. */
    public String owner() {
        return owner;
    }

    /** Returns the group's name, or the group id in decimal when the device has no name for it. */
    public String group() {
        return group;
    }

    /** Returns the size in bytes of a regular file, or -1 for any other type (ls shows no size for them). */
    public long size() {
        return size;
    }

    /** Returns the modification time, or {@code null} when the device could not express it ({@code ????-??-?? ??:??}). */
    public Time modified() {
        return modified;
    }

    /** Returns a symbolic link's stored text decoded as UTF-8, or {@code null} for any other type. */
    public String linkTarget() {
        return linkTarget == null ? null : utf8(linkTarget);
    }

    /** Returns the exact bytes of a symbolic link's stored text (a copy), or {@code null} for any other type. */
    public byte[] linkTargetBytes() {
        return linkTarget == null ? null : linkTarget.clone();
    }

    /** Returns whether this is a symbolic link that leads, through any chain of links, to a directory. */
    public boolean linksToDirectory() {
        return linksToDirectory;
    }

    /** Returns the size of the regular file a symbolic link leads to, or -1 when it leads to anything else or nowhere. */
    public long linkTargetSize() {
        return linkTargetSize;
    }

    @Override
    public String toString() {
        return type + " " + Quorvel.quoteIfNeeded(name()) + (linkTarget == null ? "" : " -> " + Quorvel.quoteIfNeeded(linkTarget()));
    }

    static String utf8(byte[] bytes) {
        return new String(bytes, StandardCharsets.UTF_8);
    }

    /** Splits ls -lE output into its records, one a line, each ended by a line feed. */
    static List<Entry> parseRecords(byte[] out) throws IOException {
        List<Entry> entries = new ArrayList<Entry>();
        int start = 0;
        while (start < out.length) {
            int end = indexOf(out, (byte) '\n', start, out.length);
            if (end < 0)
                throw unexpected("a record without its line end", out, start, out.length);
            entries.add(parseRecord(out, start, end, entries.isEmpty() ? null : entries.get(entries.size() - 1)));
            start = end + 1;
        }
        return entries;
    }

    /**
     * Reads one record: its fields are joined by backslashes, and every
     * backslash, percent sign and control byte inside a field is written as
     * %XX, and so is a "/" that ends a link's text. A link to a directory
     * has a bare "/" after its encoded text. The owner, group and time of
     * {@code previous}, when it is not null, are shared where they are the
     * same, so that a long listing keeps one copy of each.
     */
    static Entry parseRecord(byte[] line, int from, int to, Entry previous) throws IOException {
        List<int[]> fields = new ArrayList<int[]>();
        for (int start = from;;) {
            int end = indexOf(line, (byte) '\\', start, to);
            if (end < 0) {
                fields.add(new int[] {start, to});
                break;
            }
            fields.add(new int[] {start, end});
            start = end + 1;
        }
        int[] mode = fields.get(0);
        if (mode[1] - mode[0] != 10)
            throw unexpected("a mode that is not 10 characters", line, from, to);
        Type type = typeOf(line[mode[0]]);
        int permissions = permissionsOf(line, mode[0] + 1);
        int count = fields.size();
        boolean regular = type == Type.FILE;
        boolean fits = regular ? count == 6 : type == Type.LINK ? count == 6 || count == 7 : count == 5;
        if (permissions < 0 || !fits)
            throw unexpected("a record of an unknown form", line, from, to);

        String owner = text(line, fields.get(1), from, to, previous == null ? null : previous.owner);
        String group = text(line, fields.get(2), from, to, previous == null ? null : previous.group);
        int next = 3;
        long size = regular ? number(line, fields.get(next++), from, to) : -1;
        Time modified = time(line, fields.get(next++), from, to);
        if (previous != null && modified != null && modified.equals(previous.modified))
            modified = previous.modified;
        byte[] name = decode(line, fields.get(next++), from, to);
        byte[] target = null;
        boolean toDirectory = false;
        long targetSize = -1;
        if (type == Type.LINK) {
            int[] text = fields.get(next);
            // The "/" of a link to a directory follows the encoded text,
            // bare; a "/" that ends the text itself is encoded as %2F.
            if (count == 6 && text[1] > text[0] && line[text[1] - 1] == '/') {
                toDirectory = true;
                text = new int[] {text[0], text[1] - 1};
            }
            target = decode(line, text, from, to);
            if (count == 7)
                targetSize = number(line, fields.get(6), from, to);
        }
        return new Entry(name, type, permissions, owner, group, size, modified, target, toDirectory, targetSize);
    }

    /** A field decoded as UTF-8; {@code same} itself when the field holds exactly its characters. */
    private static String text(byte[] b, int[] field, int from, int to, String same) throws IOException {
        int n = field[1] - field[0];
        if (same != null && same.length() == n) {
            int i = 0;
            for (int c; i < n && (c = b[field[0] + i]) == same.charAt(i) && c >= 0x20 && c != 0x7F && c != '%';)
                i++;
            if (i == n)
                return same;
        }
        return utf8(decode(b, field, from, to));
    }

    private static Type typeOf(byte letter) {
        switch (letter) {
        case '-': return Type.FILE;
        case 'd': return Type.DIRECTORY;
        case 'l': return Type.LINK;
        case 'p': return Type.FIFO;
        case 's': return Type.SOCKET;
        case 'c': return Type.CHARACTER_DEVICE;
        case 'b': return Type.BLOCK_DEVICE;
        default: return Type.OTHER;
        }
    }

    /** Reads the nine letters after the type letter; -1 when one is not a letter ls writes there. */
    private static int permissionsOf(byte[] b, int at) {
        final String plain = "rwxrwxrwx";
        int bits = 0;
        for (int i = 0; i < 9; i++) {
            int bit = 0400 >> i;
            char c = (char) (b[at + i] & 0xFF);
            int special = i == 2 ? SET_USER_ID : i == 5 ? SET_GROUP_ID : i == 8 ? STICKY : 0;
            char set = i == 8 ? 't' : 's';
            if (c == plain.charAt(i))
                bits |= bit;
            else if (special != 0 && c == set)
                bits |= bit | special;
            else if (special != 0 && c == Character.toUpperCase(set))
                bits |= special;
            else if (c != '-')
                return -1;
        }
        return bits;
    }

    private static long number(byte[] b, int[] field, int from, int to) throws IOException {
        String text = new String(b, field[0], field[1] - field[0], StandardCharsets.ISO_8859_1);
        try {
            long n = Long.parseLong(text);
            if (n >= 0 && !text.startsWith("+"))
                return n;
        } catch (NumberFormatException e) {
            // reported below
        }
        throw unexpected("a size that is not a number", b, from, to);
    }

    /** Reads "YYYY-MM-DD HH:MM" (the year may have any number of digits and a sign), or the unknown form. */
    private static Time time(byte[] b, int[] field, int from, int to) throws IOException {
        String text = new String(b, field[0], field[1] - field[0], StandardCharsets.ISO_8859_1);
        if (text.equals(UNKNOWN_TIME))
            return null;
        int n = text.length();
        // The fixed tail "-MM-DD HH:MM" is 12 characters; the year is what precedes it.
        if (n >= 13 && text.charAt(n - 12) == '-' && text.charAt(n - 9) == '-' && text.charAt(n - 6) == ' '
            && text.charAt(n - 3) == ':') {
            try {
                int year = Integer.parseInt(text.substring(0, n - 12));
                int month = twoDigits(text, n - 11);
                int day = twoDigits(text, n - 8);
                int hour = twoDigits(text, n - 5);
                int minute = twoDigits(text, n - 2);
                if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59)
                    return new Time(year, month, day, hour, minute);
            } catch (NumberFormatException e) {
                // reported below
            }
        }
        throw unexpected("a time of an unknown form", b, from, to);
    }

    private static int twoDigits(String s, int at) {
        char a = s.charAt(at), b = s.charAt(at + 1);
        if (a < '0' || a > '9' || b < '0' || b > '9')
            throw new NumberFormatException(s);
        return (a - '0') * 10 + (b - '0');
    }

    /** Decodes %XX (two upper-case hexadecimal digits) in one field; a byte that should have been encoded is an error. */
    private static byte[] decode(byte[] b, int[] field, int from, int to) throws IOException {
        byte[] out = new byte[field[1] - field[0]];
        int n = 0;
        for (int i = field[0]; i < field[1]; i++) {
            int c = b[i] & 0xFF;
            if (c == '%') {
                int high = i + 2 < field[1] ? hexDigit(b[i + 1]) : -1;
                int low = high >= 0 ? hexDigit(b[i + 2]) : -1;
                if (low < 0)
                    throw unexpected("a % that is not followed by two hexadecimal digits", b, from, to);
                c = high << 4 | low;
                i += 2;
            } else if (c < 0x20 || c == 0x7F) {
                throw unexpected("a control byte that is not encoded", b, from, to);
            }
            out[n++] = (byte) c;
        }
        return Arrays.copyOf(out, n);
    }

    private static int hexDigit(byte c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    static int indexOf(byte[] b, byte c, int from, int to) {
        for (int i = from; i < to; i++)
            if (b[i] == c)
                return i;
        return -1;
    }

    static IOException unexpected(String what, byte[] b, int from, int to) {
        String line = new String(b, from, Math.min(to - from, 200), StandardCharsets.ISO_8859_1);
        return new IOException("quorvel ls: unexpected output, " + what + ": " + Quorvel.quoteIfNeeded(line));
    }
}
