// Test helper: what a terminal object makes of some bytes, through the
// public interface, with the options given as key/value pairs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cellshot.h"
#include "cellshot_term.h"

using Settings = std::vector<std::pair<std::string, std::string>>;

// The picture's bytes, in the options' format; empty after a failure, which
// is reported.
inline std::vector<uint8_t> term_picture(const Settings &settings, const std::string &text)
{
    cellshot_options *o = cellshot_options_new();
    for (const auto &kv : settings)
        EXPECT_TRUE(cellshot_options_set(o, kv.first.c_str(), kv.second.c_str()))
            << kv.first << "=" << kv.second << ": " << cellshot_options_error(o);
    cellshot_term *t = cellshot_term_new(o);
    cellshot_options_free(o);
    EXPECT_EQ(cellshot_term_write(t, text.data(), text.size()), 1);
    unsigned char *bytes = nullptr;
    size_t len = 0;
    std::vector<uint8_t> out;
    if (cellshot_term_picture(t, &bytes, &len)) out.assign(bytes, bytes + len);
    else ADD_FAILURE() << cellshot_term_error(t);
    cellshot_free_mem(bytes);
    cellshot_term_free(t);
    return out;
}
