package org.quorvel;

import java.io.IOException;
import java.nio.charset.StandardCharsets;

/** The three checksums that {@code quorvel fs} prints for a file, as the lower-case hexadecimal text it prints. */
public final class Digests {
    private final String md5;
    private final String sha1;
    private final String crc32;

    private Digests(String md5, String sha1, String crc32) {
        this.md5 = md5;
        this.sha1 = sha1;
        this.crc32 = crc32;
    }

    /** Reads fs's output: exactly three lines of 32, 40 and 8 lower-case hexadecimal digits. */
    static Digests parse(byte[] out) throws IOException {
        String text = new String(out, StandardCharsets.ISO_8859_1);
        String[] lines = text.split("\n", -1);
        if (lines.length != 4 || !lines[3].isEmpty() || !isHex(lines[0], 32) || !isHex(lines[1], 40) || !isHex(lines[2], 8))
            throw new IOException("quorvel fs: unexpected output: " + Quorvel.quoteIfNeeded(text));
        return new Digests(lines[0], lines[1], lines[2]);
    }

    private static boolean isHex(String s, int length) {
        if (s.length() != length)
            return false;
        for (int i = 0; i < length; i++) {
            char c = s.charAt(i);
            if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'f'))
                return false;
        }
        return true;
    }

    /** Returns the MD5 of the file, 32 lower-case hexadecimal digits. */
    public String md5() {
        return md5;
    }

    /** Returns the SHA-1 of the file, 40 lower-case hexadecimal digits. */
    public String sha1() {
        return sha1;
    }

    /** Returns the CRC-32 of the file (the one of gzip and PNG), 8 lower-case hexadecimal digits. */
    public String crc32() {
        return crc32;
    }

    @Override
    public String toString() {
        return md5 + " " + sha1 + " " + crc32;
    }
}
