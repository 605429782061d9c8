/* The shared case tables (tests/cases/ *.tsv) as the C tests read them. */
#ifndef VELM_TESTS_CASE_TABLE_H
#define VELM_TESTS_CASE_TABLE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The next row of `table` in `line`, its `count` tab-separated fields in
 * `fields` (comments and blank lines skipped): 1, or 0 at the end. A row of
 * fewer fields ends the test, naming it. */
static int nextCase(FILE* table, char* line, size_t size, char** fields, int count) {
    while (fgets(line, (int)size, table)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] == '#' || line[0] == '\0') continue;
        char* p = line;
        for (int i = 0; i < count; ++i) {
            fields[i] = p;
            p = strchr(p, '\t');
            if (i + 1 < count) {
                if (!p) {
                    fprintf(stderr, "a line of fewer than %d fields: %s\n", count, line);
                    exit(1);
                }
                *p++ = '\0';
            }
        }
        return 1;
    }
    return 0;
}

#endif
