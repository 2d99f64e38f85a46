// The format table: its rows agree with their encoders, the format key and
// the public query read it, and the hand-written documents name every row.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cellshot_term.h"
#include "encode/formats.h"

using namespace cellshot;

namespace {

std::string read_source(const char *relative)
{
    std::ifstream in(std::string(CELLSHOT_SOURCE_DIR) + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(Formats, EachRowHasOneStillEncoderAndSaysWhatItIs)
{
    ASSERT_GT(format_count(), 0u);
    EXPECT_STREQ(format_default()->about.name, "png");
    for (size_t i = 0; i < format_count(); i++) {
        const OutputFormat &f = format_at(i);
        SCOPED_TRACE(f.about.name);
        EXPECT_NE(f.raster == nullptr, f.cells == nullptr);
        EXPECT_EQ(f.about.text != 0, f.cells != nullptr);
        EXPECT_EQ(f.about.animated != 0, f.anim != nullptr || f.cells_anim != nullptr);
        EXPECT_FALSE(f.anim != nullptr && f.cells_anim != nullptr);
        EXPECT_EQ(f.about.extensions[0], '.');
        EXPECT_EQ(format_find(f.about.name), &f);
        EXPECT_EQ(cellshot_format_at(i), &f.about);
    }
    EXPECT_EQ(cellshot_format_at(format_count()), nullptr);
    EXPECT_EQ(format_find("bmp"), nullptr);
}

TEST(Formats, TheFormatKeyTakesEveryRowAndNamesThemWhenItRefuses)
{
    cellshot_options *options = cellshot_options_new();
    ASSERT_NE(options, nullptr);
    std::string names;
    for (size_t i = 0; const cellshot_format *f = cellshot_format_at(i); i++) {
        EXPECT_TRUE(cellshot_options_set(options, "format", f->name)) << f->name;
        names += std::string(i == 0 ? "" : cellshot_format_at(i + 1) == nullptr ? " or " : ", ") + f->name;
    }
    EXPECT_FALSE(cellshot_options_set(options, "format", "bmp"));
    EXPECT_EQ(std::string(cellshot_options_error(options)), "bad value 'bmp' for format: it takes " + names);
    cellshot_options_free(options);
}

// The man page, the README and the header's comment are written by hand:
// each names every format, and the first two its extensions too.
TEST(Formats, TheHandWrittenDocumentsNameEveryFormat)
{
    struct Document {
        const char *path;
        bool extensions;
    };
    const Document DOCUMENTS[] = {{"tools/cellshot.1", true}, {"README.md", true}, {"include/cellshot_term.h", false}};
    for (const auto &[document, with_extensions] : DOCUMENTS) {
        const std::string text = read_source(document);
        ASSERT_FALSE(text.empty()) << document;
        for (size_t i = 0; const cellshot_format *f = cellshot_format_at(i); i++) {
            SCOPED_TRACE(std::string(document) + ": " + f->name);
            EXPECT_NE(text.find(f->name), std::string::npos);
            std::istringstream extensions(with_extensions ? f->extensions : "");
            for (std::string ext; extensions >> ext;) {
                // roff escapes nothing in an extension, but may write it as ".B .webp"
                EXPECT_NE(text.find(ext), std::string::npos) << ext;
            }
        }
    }
}
