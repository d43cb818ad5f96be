#include "app/net/stream_to_file.h"

#include <string>
#include <system_error>
#include <utility>

#include "app/net/http_client.h"
#include "app/runtime/file_io.h"
#include "app/runtime/gio_awaiter.h"
#include "app/runtime/worker.h"

namespace brevina {

namespace fs = std::filesystem;

namespace {

// The size of the buffer a body is copied through.
constexpr std::size_t downloadChunkSize = 256 * 1024;

// A temporary file this transfer created and writes: removed again unless
// renamed into place. It is the result of the create call, so that a create
// that completes after the transfer was dropped is removed too.
class TemporaryFile {
public:
    TemporaryFile(GObjectPtr<GFile> file, GObjectPtr<GFileOutputStream> stream)
        : m_file(std::move(file)), m_stream(std::move(stream)) {}
    TemporaryFile(TemporaryFile&& other) noexcept = default;
    TemporaryFile& operator=(TemporaryFile&&) noexcept = default;
    ~TemporaryFile() {
        if (!m_file || m_kept) return;
        m_stream = {};  // closes the descriptor
        g_file_delete(m_file.get(), nullptr, nullptr);
    }
    GOutputStream* stream() const { return G_OUTPUT_STREAM(m_stream.get()); }
    fs::path path() const {
        char* path = g_file_get_path(m_file.get());
        fs::path result(path);
        g_free(path);
        return result;
    }
    void keep() { m_kept = true; }

private:
    GObjectPtr<GFile> m_file;
    GObjectPtr<GFileOutputStream> m_stream;
    bool m_kept = false;
};

// The pattern's X's replaced by letters and digits chosen at random.
std::string uniqueName(std::string pattern) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (std::size_t i = pattern.size() - 6; i < pattern.size(); ++i)
        pattern[i] = alphabet[g_random_int_range(0, sizeof alphabet - 1)];
    return pattern;
}

// Creates a new temporary file beside `destination`, with the mode a new file
// gets by default (the umask applies), never opening an existing one.
Task<TemporaryFile> createTemporaryBeside(const fs::path& destination) {
    const std::string pattern = temporaryPathPattern(destination).string();
    for (int attempt = 1;; ++attempt) {
        GObjectPtr<GFile> file = adoptGObject(g_file_new_for_path(uniqueName(pattern).c_str()));
        GFile* target = file.get();
        auto create = gioAsync(
            // Never cancelled: a create cancelled after the file was made
            // would report the cancellation and drop the stream, leaving the
            // file behind. Run to its end, its file is always handed over
            // (and removed when the transfer is gone).
            [target](GCancellable*, GAsyncReadyCallback cb, gpointer data) {
                g_file_create_async(target, G_FILE_CREATE_NONE, G_PRIORITY_DEFAULT, nullptr, cb, data);
            },
            [](GObject* source, GAsyncResult* result, GError** error) {
                GFileOutputStream* stream = g_file_create_finish(G_FILE(source), result, error);
                if (!stream) return TemporaryFile({}, {});
                return TemporaryFile(retainGObject(G_FILE(source)), adoptGObject(stream));
            });
        try {
            co_return co_await create;
        } catch (const GioError& error) {
            // A name taken by another file: draw another one, a few times.
            if (!error.matches(G_IO_ERROR, G_IO_ERROR_EXISTS) || attempt == 8) throw;
        }
    }
}

// Renames the finished temporary file over the destination, off the loop.
Task<void> renameOver(fs::path from, fs::path to) {
    auto rename = [from = std::move(from), to = std::move(to)] { fs::rename(from, to); };
    co_await runOnWorker(rename);
}

}  // namespace

Task<std::int64_t> copyStream(GInputStream* in, GOutputStream* out,
                              std::function<void(std::string_view chunk, std::int64_t received)> onChunk) {
    // The buffer belongs to both streams as well: a read or write still in
    // flight when this task is dropped keeps its stream, and so the buffer, alive.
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
        if (onChunk) onChunk(std::string_view(data, static_cast<std::size_t>(count)), received);
    }
    co_return received;
}

Task<void> closeOutputStream(GOutputStream* out) {
    auto close = gioAsync(
        [out](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            g_output_stream_close_async(out, G_PRIORITY_DEFAULT, c, cb, data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
            return g_output_stream_close_finish(G_OUTPUT_STREAM(source), result, error) != FALSE;
        });
    co_await close;
}

Task<std::int64_t> streamToFile(GObjectPtr<GInputStream> body, fs::path destination,
                                std::optional<std::int64_t> exactLength,
                                std::function<void(std::string_view chunk, std::int64_t received)> onChunk) {
    // The body goes to a temporary file of this transfer's own, renamed over
    // the destination only once it is whole: the destination only ever holds
    // whole files, and a failure removes this transfer's file, nothing else.
    TemporaryFile temporary = co_await createTemporaryBeside(destination);

    const std::int64_t received = co_await copyStream(body.get(), temporary.stream(), std::move(onChunk));
    co_await closeOutputStream(temporary.stream());
    if (exactLength && received != *exactLength)
        throw HttpError(HttpErrorKind::connectionError, "The connection closed after " + std::to_string(received) +
                                                            " of " + std::to_string(*exactLength) + " bytes.");
    co_await renameOver(temporary.path(), destination);
    temporary.keep();
    co_return received;
}

}  // namespace brevina
