/* How an incremental gdk-pixbuf load of a file goes: fed CHUNK bytes a
 * write, it prints the write (0 first, "close" for the close) in which each
 * signal came, the rows area-updated reported by then, the time since the
 * first write, the rows reported after each write, the result and the
 * process's peak resident memory. The
 * loader is the one gdk-pixbuf finds (GDK_PIXBUF_MODULE_FILE).
 * Usage: pixbuf_feed FILE [CHUNK] */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

static int current = 0;
static long rows = 0;
static long updates = 0;
static double start;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static void say(const char* what) {
    if (current < 0)
        printf("%-14s at close    %8.3f s, %ld rows updated\n", what, now() - start, rows);
    else
        printf("%-14s at write %-3d %8.3f s, %ld rows updated\n", what, current, now() - start, rows);
}

static void onSize(GdkPixbufLoader* l, gint w, gint h, gpointer u) {
    (void)l, (void)u;
    printf("size %d x %d\n", w, h);
    say("size-prepared");
}
static void onPrepared(GdkPixbufLoader* l, gpointer u) { (void)l, (void)u, say("area-prepared"); }
static void onUpdated(GdkPixbufLoader* l, gint x, gint y, gint w, gint h, gpointer u) {
    (void)l, (void)x, (void)y, (void)w, (void)u;
    if (rows == 0) say("first update");
    rows += h;
    ++updates;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    gchar* data;
    gsize size;
    GError* error = NULL;
    if (!g_file_get_contents(argv[1], &data, &size, &error)) return 2;
    const gsize chunk = argc > 2 ? (gsize)atol(argv[2]) : 4096;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("velm", &error);
    if (!loader) return 2;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(onSize), NULL);
    g_signal_connect(loader, "area-prepared", G_CALLBACK(onPrepared), NULL);
    g_signal_connect(loader, "area-updated", G_CALLBACK(onUpdated), NULL);
    start = now();
    gboolean ok = TRUE;
    int writes = 0;
    GString* perWrite = g_string_new("");
    for (gsize at = 0; ok && at < size; at += chunk) {
        ok = gdk_pixbuf_loader_write(loader, (const guchar*)data + at, MIN(chunk, size - at), &error);
        ++writes;
        g_string_append_printf(perWrite, " %ld", rows);
        if (ok) ++current;
    }
    if (ok) {
        current = -1;
        ok = gdk_pixbuf_loader_close(loader, &error);
    } else {
        gdk_pixbuf_loader_close(loader, NULL);
    }
    say(ok ? "done" : "failed");
    printf("rows updated after each write:%s\n", perWrite->str);
    g_string_free(perWrite, TRUE);
    printf("%d writes of %lu bytes, %ld updates; %s\n", writes, (unsigned long)chunk, updates,
           ok ? "ok" : error->message);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("peak resident memory: %ld KiB\n", usage.ru_maxrss);
    g_object_unref(loader);
    return ok ? 0 : 1;
}
