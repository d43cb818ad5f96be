// The gzip form of a text, for servers in tests that send encoded bodies.
#pragma once

#include <gio/gio.h>

#include <string>

namespace brevina::test {

// Text written to the converter stream passes through the compressor into a growing memory buffer.
inline std::string gzipped(const std::string& text) {
    GConverter* compressor = G_CONVERTER(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1));
    GOutputStream* memory = g_memory_output_stream_new_resizable();
    GOutputStream* out = g_converter_output_stream_new(memory, compressor);
    g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
    // Closing makes the compressor write its remaining data and the gzip trailer, so the buffer is
    // complete only after this.
    g_output_stream_close(out, nullptr, nullptr);
    // The size is passed because compressed bytes may contain zeros.
    std::string compressed(static_cast<const char*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(memory))),
                           g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(memory)));
    g_object_unref(out);
    g_object_unref(memory);
    g_object_unref(compressor);
    return compressed;
}

}  // namespace brevina::test
