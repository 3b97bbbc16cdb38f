#include "shell/gtk/downloads.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "shell/download_name.h"

namespace kivora::shell::gtk {
namespace {

constexpr char finished_title[] = "Téléchargement terminé";
constexpr char failed_title[] = "Téléchargement impossible";

std::filesystem::path download_folder() {
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// Through the desktop's notification service (org.freedesktop.Notifications), when there is one;
// the bus is reached asynchronously, so the window never waits for it.
void notify(const std::string& title, const std::string& body) {
  GVariant* parameters = g_variant_ref_sink(g_variant_new("(susssasa{sv}i)", "Kivora", 0u,
                                                          "folder-download", title.c_str(),
                                                          body.c_str(), nullptr, nullptr, -1));
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* notification = static_cast<GVariant*>(data);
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

// A download's destination file name, or its failure, kept until it finishes.
struct Transfer {
  std::string file;
  std::string error;
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  const std::filesystem::path folder = download_folder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path destination = free_destination(
      folder, download_file_name(suggested != nullptr ? suggested : ""),
      [](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::exists(std::filesystem::symlink_status(path, error));
      });
  gchar* uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  static_cast<Transfer*>(data)->file = destination.string();
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* transfer = static_cast<Transfer*>(data);
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  transfer->error = error != nullptr && error->message != nullptr ? error->message : "?";
}

void on_finished(WebKitDownload*, gpointer data) {
  const auto* transfer = static_cast<const Transfer*>(data);
  if (!transfer->error.empty()) {
    notify(failed_title, transfer->error);
  } else if (!transfer->file.empty()) {
    const std::filesystem::path file(transfer->file);
    notify(finished_title, file.filename().string() + " est enregistré dans " +
                               file.parent_path().string() + ".");
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  auto* transfer = new Transfer();
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), transfer);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), transfer);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), transfer);
  g_object_weak_ref(
      G_OBJECT(download), [](gpointer owned, GObject*) { delete static_cast<Transfer*>(owned); },
      transfer);
}

}  // namespace

void save_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace kivora::shell::gtk
