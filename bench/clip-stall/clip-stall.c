// A bare WebKitGTK window, painted as the application paints without a GPU, showing
// clip-stall.html: three clips drawn onto canvases while the page plays, pauses, seeks or
// changes their rate. The page changes the window's title five times a second; when the title
// has not changed for 10 s, the web process is taken to be frozen: every thread's stack is
// written to stall-<pid>.txt in the working directory (gdb) and the program exits with 3.
//
//   cc -O2 clip-stall.c -o clip-stall $(pkg-config --cflags --libs webkit2gtk-4.1)
//   ./clip-stall "file://$PWD/clip-stall.html#kp"
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static gint64 started, last_title;

static void on_title(GObject* view, GParamSpec* spec, gpointer data) { last_title = g_get_monotonic_time(); }

static gboolean check(gpointer data) {
  if (g_get_monotonic_time() - last_title < 10 * G_USEC_PER_SEC) return TRUE;
  printf("frozen after %.0f s\n", (double)(g_get_monotonic_time() - started) / G_USEC_PER_SEC);
  fflush(stdout);
  char command[256];
  snprintf(command, sizeof command,
           "for p in $(pgrep -P %d WebKitWebProces); do gdb -p $p -batch -ex 'thread apply all bt 40' "
           "> stall-%d.txt 2>&1; done",
           (int)getpid(), (int)getpid());
  if (system(command) != 0) fprintf(stderr, "could not write the stacks\n");
  exit(3);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s URI\n", argv[0]);
    return 2;
  }
  // A frozen web process ends holding JACK's lock under /dev/shm, which every later media
  // pipeline of the user then waits on: the clips are silent, so no JACK (as the application).
  g_setenv("GST_PLUGIN_FEATURE_RANK", "jackaudiosink:NONE", TRUE);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 860, 470);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  started = last_title = g_get_monotonic_time();
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  g_timeout_add(1000, check, NULL);
  gtk_main();
  return 0;
}
