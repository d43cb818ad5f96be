// Removal relative to an open directory: links are removed, never followed,
// and a directory swapped for a link after it was opened does not move the
// removal.
#include "app/runtime/remove_at.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/runtime/file_descriptor.h"
#include "tests/support/temp_dir.h"

using namespace brevina;
namespace fs = std::filesystem;

namespace {

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

FileDescriptor openDirectory(const fs::path& path) {
    return FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

TEST(RemoveAt, RemovesFilesLinksAndTreesWithoutFollowingLinks) {
    test::TempDir dir;
    const fs::path base = dir.path() / "base";
    const fs::path outside = dir.path() / "outside";
    touch(outside / "keep.txt");
    touch(base / "file.txt");
    touch(base / "tree" / "deep" / "f.txt");
    fs::create_directory_symlink(outside, base / "tree" / "deep" / "to-outside");
    fs::create_directory_symlink(outside, base / "link");

    FileDescriptor directory = openDirectory(base);
    ASSERT_GE(directory.get(), 0);
    EXPECT_TRUE(removeEntryAt(directory.get(), "file.txt"));
    EXPECT_TRUE(removeEntryAt(directory.get(), "link"));
    EXPECT_TRUE(removeEntryAt(directory.get(), "tree"));
    EXPECT_FALSE(removeEntryAt(directory.get(), "missing"));

    EXPECT_TRUE(fs::is_empty(base));
    EXPECT_TRUE(fs::exists(outside / "keep.txt")) << "no link was followed";
}

TEST(RemoveAt, ADirectorySwappedForALinkAfterOpeningDoesNotMoveTheRemoval) {
    test::TempDir dir;
    const fs::path sandbox = dir.path() / "sandbox";
    const fs::path outside = dir.path() / "outside";
    touch(sandbox / "data" / "f.txt");
    touch(outside / "f.txt");

    FileDescriptor data = openDirectory(sandbox / "data");
    ASSERT_GE(data.get(), 0);
    // Between the check and the deletion, "data" becomes a link to another directory.
    fs::rename(sandbox / "data", sandbox / "moved");
    fs::create_directory_symlink(outside, sandbox / "data");

    EXPECT_TRUE(removeEntryAt(data.get(), "f.txt"));
    EXPECT_FALSE(fs::exists(sandbox / "moved" / "f.txt"));
    EXPECT_TRUE(fs::exists(outside / "f.txt"));
}
