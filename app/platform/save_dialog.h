// SaveDialog: asks the user where to save a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/platform/replaceable.h"
#include "app/runtime/task.h"

namespace brevina::platform {

class SaveDialog : public Replaceable<SaveDialog> {
public:
    virtual ~SaveDialog() = default;
    // The chosen absolute path, or absent when the user cancels. Raises when no
    // dialog can be shown at all.
    [[nodiscard]] virtual Task<std::optional<std::filesystem::path>> chooseSavePath(std::string title,
                                                                                    std::string defaultName) = 0;

    static SaveDialog& platformDefault();
};

// GTK's native file chooser (the desktop portal when present), over the active
// window of the application.
class GtkSaveDialog final : public SaveDialog {
public:
    [[nodiscard]] Task<std::optional<std::filesystem::path>> chooseSavePath(std::string title,
                                                                            std::string defaultName) override;
};

}  // namespace brevina::platform
