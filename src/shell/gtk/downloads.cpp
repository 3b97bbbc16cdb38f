#include "shell/gtk/downloads.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "assets/resolve.h"
#include "common/percent_decoding.h"
#include "shell/download_name.h"

namespace kivora::shell::gtk {
namespace {

constexpr char finished_title[] = "Téléchargement terminé";
constexpr char failed_title[] = "Téléchargement impossible";
constexpr char missing_file[] = "ce fichier n’existe pas dans l’application.";

std::string saved_text(const std::filesystem::path& file) {
  return file.filename().string() + " est enregistré dans " + file.parent_path().string() + ".";
}

// Through the desktop's notification service (org.freedesktop.Notifications), when there is one;
// the bus is reached asynchronously, so the window never waits for it.
void notify(const std::string& title, const std::string& body) {
  GVariant* parameters =
      g_variant_ref_sink(g_variant_new("(susssasa{sv}i)", "Kivora", 0u, "folder-download",
                                       title.c_str(), body.c_str(), nullptr, nullptr, -1));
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

std::filesystem::path download_folder() {
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

bool taken(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// A free destination for a file suggested as `suggested`, in the download folder.
std::filesystem::path destination_for(std::string_view suggested) {
  const std::filesystem::path folder = download_folder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return free_destination(folder, download_file_name(suggested), taken);
}

// The application's own file at `path` (still percent-encoded), saved from the asset table. Only
// the file itself: a path that would fall back to another file (the page) is no download.
void save_application_file(const AssetSource& assets, std::string_view path) {
  const std::vector<std::string> keys = assets::candidate_keys(path);
  std::optional<assets::ResolvedAsset> found = assets::resolve(*assets.table, path);
  if (!found || keys.empty() || found->key != keys.front()) {
    notify(failed_title, missing_file);
    return;
  }
  const std::filesystem::path destination = destination_for(percent_decode(path));
  // "x": never replaces a file that appeared meanwhile.
  std::FILE* file = std::fopen(destination.c_str(), "wbx");
  if (file == nullptr) {
    notify(failed_title, std::system_category().message(errno));
    return;
  }
  const std::string& bytes = found->bytes;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  int error = errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);  // no half file under the final name
    notify(failed_title, std::system_category().message(error));
    return;
  }
  notify(finished_title, saved_text(destination));
}

// A download from another origin, kept until it finishes: its file, or its failure.
struct Transfer {
  std::string file;
  std::string error;
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  const std::filesystem::path destination = destination_for(suggested != nullptr ? suggested : "");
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
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    return;
  static_cast<Transfer*>(data)->error =
      error != nullptr && error->message != nullptr ? error->message : "";
}

void on_finished(WebKitDownload*, gpointer data) {
  const auto* transfer = static_cast<const Transfer*>(data);
  if (!transfer->error.empty()) {
    notify(failed_title, transfer->error);
  } else if (!transfer->file.empty()) {
    notify(finished_title, saved_text(transfer->file));
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  const auto& assets = *static_cast<const AssetSource*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  GUri* parsed = uri != nullptr ? g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr) : nullptr;
  const bool ours = parsed != nullptr && g_strcmp0(g_uri_get_scheme(parsed), app_scheme) == 0 &&
                    g_strcmp0(g_uri_get_host(parsed), app_host) == 0;
  if (ours) {
    const std::string path = g_uri_get_path(parsed);
    g_uri_unref(parsed);
    webkit_download_cancel(download);
    save_application_file(assets, path);
    return;
  }
  if (parsed != nullptr) g_uri_unref(parsed);

  auto* transfer = new Transfer();
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), transfer);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), transfer);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), transfer);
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
