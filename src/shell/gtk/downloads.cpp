/*
 * Handles downloads started in the web context. Downloads from the application's origin are
 * cancelled and saved straight from the asset table. Any other download gets a Transfer that
 * records its chosen file or its error, and when the download finishes a desktop notification
 * reports the outcome.
 */
#include "shell/gtk/downloads.h"

#include <string>

#include "shell/downloads.h"
#include "shell/leaving.h"

namespace kivora::shell::gtk {
namespace {

// Through the desktop's notification service (org.freedesktop.Notifications), when there is one;
// the bus is reached asynchronously, so the window never waits for it.
void notify(const DownloadNotice& notice) {
  // Sinking the floating reference gives the callback one full reference, released once the call
  // has been sent or the bus is unreachable. The arguments are app name, replaces-id 0 for a new
  // notice, icon, summary, body, no actions, no hints, and the server's default timeout.
  GVariant* parameters = g_variant_ref_sink(
      g_variant_new("(susssasa{sv}i)", "Kivora", 0u, "folder-download", notice.title.c_str(),
                    notice.text.c_str(), nullptr, nullptr, -1));
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* notification = static_cast<GVariant*>(data);
        // When there is no session bus, the notice is dropped silently.
        if (GDBusConnection* bus = g_bus_get_finish(result, nullptr)) {
          g_dbus_connection_call(bus, "org.freedesktop.Notifications",
                                 "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                 "Notify", notification, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                 nullptr, nullptr, nullptr);
          g_object_unref(bus);
        }
        g_variant_unref(notification);
      },
      parameters);
}

// A download from another origin, kept until it finishes: its file, or its failure.
struct Transfer {
  // Empty until a destination is set; an empty error means no failure has been seen.
  std::filesystem::path file;
  std::string error;
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& transfer = *static_cast<Transfer*>(data);
  Result<std::filesystem::path> destination =
      download_destination(suggested != nullptr ? suggested : "");
  gchar* uri = destination ? g_filename_to_uri(destination->c_str(), nullptr, nullptr) : nullptr;
  if (uri == nullptr) {
    // Only a failed destination leaves an error to report; the cancel's own failure is ignored by
    // on_failed.
    if (!destination) transfer.error = destination.error();
    webkit_download_cancel(download);
    return TRUE;
  }
  // An existing file at the chosen path is not replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  transfer.file = *destination;
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  // Cancels made here are skipped, so they do not overwrite the error already recorded.
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    return;
  static_cast<Transfer*>(data)->error =
      error != nullptr && error->message != nullptr ? error->message : "";
}

void on_finished(WebKitDownload*, gpointer data) {
  const auto& transfer = *static_cast<const Transfer*>(data);
  // A failure takes precedence over a saved file; with neither, no notice is shown.
  if (!transfer.error.empty()) {
    notify(failed_notice(transfer.error));
  } else if (!transfer.file.empty()) {
    notify(saved_notice(transfer.file));
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  const auto& assets = *static_cast<const AssetSource*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  // Files of the application's own origin never reach WebKit's network stack: they are cancelled
  // and written from the table.
  if (const auto path = origin_path(uri != nullptr ? uri : "", app_origin)) {
    webkit_download_cancel(download);
    notify(download_application_file(*assets.table, *path).notice);
    return;
  }

  auto* transfer = new Transfer();
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), transfer);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), transfer);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), transfer);
  // The Transfer is freed only when the download object is finalized, so all three handlers see it
  // for as long as they can fire.
  g_object_weak_ref(
      G_OBJECT(download), [](gpointer owned, GObject*) { delete static_cast<Transfer*>(owned); },
      transfer);
}

}  // namespace

void save_downloads(WebKitWebContext* context, const AssetSource& assets) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started),
                   const_cast<AssetSource*>(&assets));
}

}  // namespace kivora::shell::gtk
