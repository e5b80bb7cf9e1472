/*
 * Checks Error's text. Contexts read outermost first, joined by ": ". An OS error reads as the
 * system's message plus "(os error N)" and keeps its code after more context is added, and a
 * filesystem std::error_code converts to the same text. A short read of a fixed record has its own
 * fixed message.
 */
#include "error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace launcher {
namespace {

TEST(ErrorTest, ContextChainsOuterFirst) {
    const Error e = Error("connection reset").context("reading x").context("downloading y");
    EXPECT_EQ(e.long_form(), "downloading y: reading x: connection reset");
    EXPECT_EQ(e.outermost(), "downloading y");
    EXPECT_EQ(e.root(), "connection reset");
}

TEST(ErrorTest, SingleMessageHasNoSeparator) {
    EXPECT_EQ(Error("cancelled").long_form(), "cancelled");
}

TEST(ErrorTest, OsErrorsReadLikeTheSystemsText) {
    Error e = Error::os(ENOENT);
    EXPECT_EQ(e.long_form(), "No such file or directory (os error 2)");
    EXPECT_EQ(e.os_code(), ENOENT);
    EXPECT_EQ(std::move(e).context("cannot open f").os_code(), ENOENT);
}

TEST(ErrorTest, FromErrorCodeOfTheFileSystem) {
    std::error_code ec;
    (void)std::filesystem::file_size("/definitely/not/here", ec);
    EXPECT_EQ(Error::from(ec).long_form(), "No such file or directory (os error 2)");
}

TEST(ErrorTest, ShortReadOfAFixedRecord) {
    EXPECT_EQ(Error::unexpected_eof().long_form(), "failed to fill whole buffer");
}

}  // namespace
}  // namespace launcher
