package org.quorvel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.quorvel.Fixture.bytes;

import java.io.IOException;
import java.util.List;
import java.util.Locale;
import org.junit.jupiter.api.Test;

/** Records a device may print that the fixtures here cannot make, and output that is no listing. */
class EntryTest {
    private static Entry one(String record) throws IOException {
        List<Entry> entries = Entry.parseRecords(bytes(record + "\n"));
        assertEquals(1, entries.size());
        return entries.get(0);
    }

    @Test
    void readsTimesOwnersAndModesThatOnlyOtherDevicesShow() throws IOException {
        Entry unknown = one("-rwsr-S--T\\u0%5Ca\\%25g\\9\\????-??-?? ??:??\\n");
        assertNull(unknown.modified());
        assertEquals("u0\\a", unknown.owner());
        assertEquals("%g", unknown.group());
        assertEquals(04000 | 02000 | 01000 | 0740, unknown.permissions());
        assertEquals(9, unknown.size());

        assertEquals(new Entry.Time(12345, 12, 31, 23, 59), one("drwx------\\0\\0\\12345-12-31 23:59\\d").modified());
        assertEquals(new Entry.Time(-1, 1, 1, 0, 0), one("?---------\\0\\0\\-1-01-01 00:00\\x").modified());
        assertEquals(Entry.Type.OTHER, one("?---------\\0\\0\\-1-01-01 00:00\\x").type());
        assertEquals("2026-01-02 03:04", new Entry.Time(2026, 1, 2, 3, 4).toString());
    }

    /** A locale with digits of its own does not change how a time is written. */
    @Test
    void aTimeIsWrittenInAsciiDigitsInEveryLocale() {
        Locale saved = Locale.getDefault();
        try {
            for (String tag : new String[] {"ar-EG", "fa-IR", "hi-IN-u-nu-deva", "th-TH-u-nu-thai"}) {
                Locale.setDefault(Locale.forLanguageTag(tag));
                assertEquals("2026-12-21 06:13", new Entry.Time(2026, 12, 21, 6, 13).toString(), tag);
            }
        } finally {
            Locale.setDefault(saved);
        }
    }

    @Test
    void tellsALinkToADirectoryFromATextThatEndsInASlash() throws IOException {
        String[][] cases = {
            // the record's link-text field, the stored text, whether it leads to a directory
            {"gone%2F", "gone/", "false"},
            {"sub%2F/", "sub/", "true"},
            {"sub/", "sub", "true"},
            {"%2F/", "/", "true"},
            {"a/b%2F", "a/b/", "false"},
        };
        for (String[] c : cases) {
            Entry link = one("lrwxrwxrwx\\0\\0\\2026-01-01 00:00\\l\\" + c[0]);
            assertEquals(c[1], link.linkTarget(), c[0]);
            assertEquals(Boolean.parseBoolean(c[2]), link.linksToDirectory(), c[0]);
        }
    }

    @Test
    void refusesOutputThatIsNoListing() {
        String[] bad = {
            "-rw-r--r--\\0\\0\\5\\2026-01-01 00:00\\no line end",
            "-rw-r--r--\\0\\0\\2026-01-01 00:00\\name\n",               // a file without its size
            "drwxr-xr-x\\0\\0\\1\\2026-01-01 00:00\\name\n",            // a directory with one
            "-rw-r--r--\\0\\0\\5\\2026-01-01 00:00\\tab\there\n",       // a control byte left as it is
            "-rw-r--r--\\0\\0\\5\\2026-01-01 00:00\\bad%4\n",           // a cut escape
            "-rw-r--r--\\0\\0\\5\\2026-01-01 00:00\\low%5c\n",          // lower-case digits
            "-rw-r--r--\\0\\0\\5\\2026-13-01 00:00\\month\n",
            "-rw-r--r--\\0\\0\\-5\\2026-01-01 00:00\\negative\n",
            "-rw-r--r-x-\\0\\0\\5\\2026-01-01 00:00\\mode\n",
            "-rw-r--q--\\0\\0\\5\\2026-01-01 00:00\\letter\n",
            "total 8\n",
        };
        for (String b : bad) {
            IOException e = assertThrows(IOException.class, () -> Entry.parseRecords(bytes(b)), b);
            assertTrue(e.getMessage().startsWith("quorvel ls: unexpected output"), e.getMessage());
        }
        assertTrue(assertThrows(IOException.class, () -> Digests.parse(bytes("abc\n"))).getMessage().startsWith("quorvel fs"));
    }
}
