#include "app/net/stream_to_file.h"

#include <string>
#include <system_error>
#include <utility>

#include "app/net/http_client.h"
#include "app/runtime/gio_awaiter.h"

namespace brevina {

namespace fs = std::filesystem;

namespace {

// The size of the buffer a body is copied through.
constexpr std::size_t downloadChunkSize = 256 * 1024;

// Deletes the file that a failed or abandoned transfer leaves behind.
class PartialFile {
public:
    explicit PartialFile(fs::path path) : m_path(std::move(path)) {}
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile() {
        if (m_kept) return;
        std::error_code ignored;
        fs::remove(m_path, ignored);
    }
    void keep() { m_kept = true; }

private:
    fs::path m_path;
    bool m_kept = false;
};

}  // namespace

Task<std::int64_t> streamToFile(GObjectPtr<GInputStream> body, fs::path destination,
                                std::optional<std::int64_t> exactLength,
                                std::function<void(std::string_view chunk, std::int64_t received)> onChunk) {
    GObjectPtr<GFile> file = adoptGObject(g_file_new_for_path(destination.c_str()));
    GFile* target = file.get();
    auto open = gioAsync(
        [target](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            g_file_replace_async(target, nullptr, FALSE, G_FILE_CREATE_NONE, G_PRIORITY_DEFAULT, c, cb, data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
            return adoptGObject(g_file_replace_finish(G_FILE(source), result, error));
        });
    GObjectPtr<GFileOutputStream> output = co_await open;
    PartialFile partial(destination);

    // The buffer belongs to both streams as well: a read or write still in
    // flight when this task is dropped keeps its stream, and so the buffer, alive.
    GInputStream* in = body.get();
    GOutputStream* out = G_OUTPUT_STREAM(output.get());
    char* data = static_cast<char*>(g_rc_box_alloc(downloadChunkSize));
    g_object_set_data_full(G_OBJECT(in), "brevina-download-buffer", data, g_rc_box_release);
    g_object_set_data_full(G_OBJECT(out), "brevina-download-buffer", g_rc_box_acquire(data), g_rc_box_release);

    std::int64_t received = 0;
    for (;;) {
        auto read = gioAsync(
            [in, data](GCancellable* c, GAsyncReadyCallback cb, gpointer userData) {
                g_input_stream_read_async(in, data, downloadChunkSize, G_PRIORITY_DEFAULT, c, cb, userData);
            },
            [](GObject* source, GAsyncResult* result, GError** error) {
                return g_input_stream_read_finish(G_INPUT_STREAM(source), result, error);
            });
        const gssize count = co_await read;
        if (count <= 0) break;
        auto write = gioAsync(
            [out, data, count](GCancellable* c, GAsyncReadyCallback cb, gpointer userData) {
                g_output_stream_write_all_async(out, data, static_cast<gsize>(count), G_PRIORITY_DEFAULT, c, cb,
                                                userData);
            },
            [](GObject* source, GAsyncResult* result, GError** error) {
                return g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, error) != FALSE;
            });
        co_await write;
        received += count;
        onChunk(std::string_view(data, static_cast<std::size_t>(count)), received);
    }
    auto close = gioAsync(
        [out](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            g_output_stream_close_async(out, G_PRIORITY_DEFAULT, c, cb, data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
            return g_output_stream_close_finish(G_OUTPUT_STREAM(source), result, error) != FALSE;
        });
    co_await close;
    if (exactLength && received != *exactLength)
        throw HttpError(HttpErrorKind::connectionError, "The connection closed after " + std::to_string(received) +
                                                            " of " + std::to_string(*exactLength) + " bytes.");
    partial.keep();
    co_return received;
}

}  // namespace brevina
