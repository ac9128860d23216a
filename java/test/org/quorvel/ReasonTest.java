package org.quorvel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.api.io.TempDir;
import org.quorvel.QuorvelException.Reason;

/** The reason a failure gives, from each command's message, in both C libraries' words. */
class ReasonTest {
    @TempDir
    Path dir;

    private static Reason reason(String word, int status, String standardError) {
        return new QuorvelException(Arrays.asList(word, "x"), status, standardError, null).reason();
    }

    @Test
    void eachMessageInEitherWording() {
        Object[][] cases = {
            {"ls", 255, "/x: No such file or directory\n", Reason.NOT_FOUND},
            {"ls", 255, "opendir failed, Permission denied\n", Reason.ACCESS_DENIED},
            {"cn", 10, "Unable to chown /x: Operation not permitted\n", Reason.ACCESS_DENIED},
            {"ln", 255, "link failed File exists\n", Reason.EXISTS},
            {"mr", 255, "mkdir failed for /x, File exists\n", Reason.EXISTS},
            {"mv", 255, "failed on '/a' - Directory not empty\n", Reason.NOT_EMPTY},
            {"mv", 255, "failed on /d - Not a directory\n", Reason.NOT_A_DIRECTORY},
            {"rm", 255, "rm failed for /d, Is a directory\n", Reason.IS_A_DIRECTORY},
            {"fs", 255, "Read file failed.: Is a directory\n", Reason.IS_A_DIRECTORY},
            {"ct", 1, "write: No space left on device\n", Reason.NO_SPACE},
            {"ct", 1, "write: Disk quota exceeded\n", Reason.NO_SPACE},
            {"ct", 1, "write: Quota exceeded\n", Reason.NO_SPACE},
            {"rm", 1, "rm failed for /x, Read-only file system\n", Reason.READ_ONLY},
            {"mv", 255, "failed on '/a' - Invalid cross-device link\n", Reason.CROSS_DEVICE},
            {"mv", 255, "failed on '/a' - Cross-device link\n", Reason.CROSS_DEVICE},
            {"ls", 255, "opendir failed, Stale file handle\n", Reason.STALE},
            {"ls", 255, "opendir failed, Stale NFS file handle\n", Reason.STALE},
            {"rl", 1, "readlink: File name too long\n", Reason.TOO_LONG},
            {"rl", 1, "readlink: Too many levels of symbolic links\n", Reason.TOO_LONG},
            {"rl", 1, "readlink: Too many symbolic links encountered\n", Reason.TOO_LONG},
            {"mv", 255, "path too long\n", Reason.TOO_LONG},
            // The text comes last: a name that holds another text does not count.
            {"ls", 255, "/File exists: No such file or directory\n", Reason.NOT_FOUND},
            {"ls", 255, "/a-File exists\n", Reason.OTHER},
            // The first line that names a reason gives it.
            {"rm", 1, "rm failed for /a, Invalid argument\nrm failed for /b, Directory not empty\n", Reason.NOT_EMPTY},
            {"rl", 1, "readlink: Invalid argument\n", Reason.OTHER},
            {"ct", 1, "/d: invalid length\n", Reason.OTHER},
            {"cn", 10, "No such user 'nobody2'\n", Reason.OTHER},
            // Not the command's own status: the shell's, a signal's, su's.
            {"ls", 127, "sh: /x: No such file or directory\n", Reason.OTHER},
            {"ls", 137, "", Reason.OTHER},
            {"ls", 1, "su: Permission denied\n", Reason.OTHER},
        };
        for (Object[] c : cases)
            assertEquals(c[3], reason((String) c[0], (Integer) c[1], (String) c[2]), c[0] + " " + c[1] + " " + c[2]);
        assertEquals(Reason.OTHER,
                     new QuorvelException(Arrays.asList("fs", "x"), QuorvelException.TIMED_OUT, "x: No such file or directory", "ended").reason());
    }

    private static void fails(Reason reason, Executable call) {
        QuorvelException e = assertThrows(QuorvelException.class, call);
        assertEquals(reason, e.reason(), e.getMessage());
    }

    /** The executable under test, with the wording of its own C library. */
    @Test
    void realFailures() throws Exception {
        Quorvel quorvel = Fixture.quorvel();
        String missing = dir.resolve("missing").toString();
        Path full = Files.createDirectories(dir.resolve("full/inside"));
        Fixture.write(full.resolve("file"), "x");
        Path file = Fixture.write(dir.resolve("file"), "x");
        Files.createSymbolicLink(dir.resolve("loop"), dir.resolve("loop"));

        fails(Reason.NOT_FOUND, () -> quorvel.stat(missing));
        fails(Reason.NOT_FOUND, () -> quorvel.digests(missing));
        fails(Reason.NOT_FOUND, () -> quorvel.readLink(missing, true));
        fails(Reason.EXISTS, () -> quorvel.makeDirectories(full.toString()));
        fails(Reason.EXISTS, () -> quorvel.link(file.toString(), file.toString(), true));
        fails(Reason.NOT_A_DIRECTORY, () -> quorvel.list(file.toString()));
        fails(Reason.IS_A_DIRECTORY, () -> quorvel.digests(dir.toString()));
        fails(Reason.IS_A_DIRECTORY, () -> quorvel.remove(full.toString(), false, false));
        fails(Reason.NOT_EMPTY, () -> quorvel.move(Files.createDirectory(dir.resolve("inside")).toString(), dir.resolve("full").toString()));
        fails(Reason.TOO_LONG, () -> quorvel.stat(dir.resolve("loop") + "/"));
        fails(Reason.TOO_LONG, () -> quorvel.stat(dir.resolve(new String(new char[300]).replace('\0', 'n')).toString()));
        try (java.io.InputStream in = quorvel.open(missing)) {
            fails(Reason.NOT_FOUND, in::read);
        }
    }
}
