/* The files of tests/cases/open_causes.tsv through the C interface: each
 * describe, read and pull reader (an input) or write (an output) fails with
 * the system's cause of the open that failed (velmLastErrorSystemCause), the
 * table's words and the path as given. Each case runs in a child process,
 * which becomes an ordinary user, or uses up its descriptors, as the table
 * asks. Usage: open_causes_test TABLE DIR (DIR made by open_causes.sh). */
#include "velm/velm.h"
#include "../convert/case_table.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static const struct {
    const char* name;
    int value;
} ERRNOS[] = {{"ENOENT", ENOENT}, {"EISDIR", EISDIR}, {"ENOTDIR", ENOTDIR}, {"ELOOP", ELOOP},
              {"ENAMETOOLONG", ENAMETOOLONG}, {"EACCES", EACCES}, {"EMFILE", EMFILE}};

static int errnoNamed(const char* name) {
    for (size_t i = 0; i < sizeof ERRNOS / sizeof ERRNOS[0]; ++i)
        if (strcmp(ERRNOS[i].name, name) == 0) return ERRNOS[i].value;
    fprintf(stderr, "no errno named %s\n", name);
    exit(2);
}

/* A sanitizer's runtime needs descriptors of its own (it tells readable
 * memory by writing it to a pipe), so that with none left it reports what
 * is not there. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED 1
#endif
#endif
#ifndef SANITIZED
#define SANITIZED 0
#endif

static int32_t takeRow(void* user, uint32_t y, const uint8_t* row, size_t rowBytes) {
    (void)user, (void)y, (void)row, (void)rowBytes;
    return VELM_OK;
}

/* 0 when the last error is the table's; else says what it is instead. */
static int expect(const char* door, const char* path, int32_t result, int32_t code, int cause, const char* words) {
    if (result == code && velmLastErrorCode() == code && velmLastErrorSystemCause() == cause &&
        strcmp(velmLastErrorCause(), words) == 0 && strcmp(velmLastErrorPath(), path) == 0)
        return 0;
    fprintf(stderr, "%s %.40s: %s (system cause %d), not %s (%d) \"%s\"\n", door, path, velmLastErrorMessage(),
            velmLastErrorSystemCause(), velmCodeName(code), cause, words);
    return 1;
}

/* The child's part: the case under the table's conditions. */
static int runCase(const VelmFilter* filter, char** f) {
    const char *path = f[0], *operation = f[1], *as = f[2], *words = f[4];
    const int cause = errnoNamed(f[3]);
    if (strcmp(as, "user") == 0) {
        if (setgroups(0, NULL) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            perror("cannot become an ordinary user");
            return 1;
        }
    }
    if (strcmp(as, "fds") == 0) {
        /* A low limit, every descriptor below it in use. */
        struct rlimit limit = {64, 64};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return perror("setrlimit"), 1;
        while (open("/dev/null", O_RDONLY) != -1) {}
    }
    int failed = 0;
    if (strcmp(operation, "read") == 0) {
        VelmInfo info;
        failed |= expect("describe", path, velmDescribe(filter, path, &info, sizeof info), VELM_ERR_OPEN_FAILED,
                         cause, words);
        failed |= expect("read", path, velmReadRows2(filter, path, NULL, 0, NULL, takeRow, NULL),
                         VELM_ERR_OPEN_FAILED, cause, words);
        VelmReader* reader = velmReaderOpen(filter, path, &info, sizeof info);
        failed |= expect("reader", path, reader ? VELM_OK : velmLastErrorCode(), VELM_ERR_OPEN_FAILED, cause, words);
        if (reader) velmReaderClose(reader);
    } else {
        const uint8_t row[1] = {0xa5};
        failed |= expect("write", path, velmWrite(filter, path, 8, 1, row, 1, 1, NULL, 0), VELM_ERR_CREATE_FAILED,
                         cause, words);
    }
    return failed;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s TABLE DIR\n", argv[0]);
        return 2;
    }
    FILE* table = fopen(argv[1], "r");
    VelmFilter* filter = velmFilterLoad(NULL);
    if (!table || !filter || chdir(argv[2]) != 0) {
        fprintf(stderr, "cannot start: %s\n", filter ? argv[1] : velmLastErrorMessage());
        return 2;
    }
    char line[1024];
    char* f[5];
    int failures = 0, cases = 0;
    while (nextCase(table, line, sizeof line, f, 5)) {
        /* The files are the runner's: another user is needed to be refused. */
        if (strcmp(f[2], "user") == 0 && geteuid() != 0) {
            printf("skipped %.40s (%s): needs root to run as another user\n", f[0], f[1]);
            continue;
        }
        if (strcmp(f[2], "fds") == 0 && SANITIZED) {
            printf("skipped %.40s (%s): a sanitizer cannot run without descriptors\n", f[0], f[1]);
            continue;
        }
        ++cases;
        fflush(stderr);
        const pid_t child = fork();
        if (child == 0) _exit(runCase(filter, f));
        int status = 0;
        if (child == -1 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "case %.40s (%s, %s) failed\n", f[0], f[1], f[2]);
            ++failures;
        }
    }
    fclose(table);
    velmFilterFree(filter);
    printf("%d of %d cases as the table says\n", cases - failures, cases);
    return failures ? 1 : 0;
}
