/*
 * Pins the text rules for output names with two tables: parts are joined by en dashes and made
 * safe for a file name, and the names of a list are made distinct by counting up. The two meet
 * where A/B and A-B turn into the same safe name, so the second one gets a 2.
 */
#include "output/OutputNames.h"

#include <gtest/gtest.h>

using namespace kestrava;

TEST(OutputNames, JoinPartsWithEnDashesAndMakeThemSafe) {
    struct Row {
        std::vector<std::string> parts;
        std::string name;
    };
    // An empty part, first or last, drops out together with its dash. The explicit length 6 keeps
    // the bytes after the embedded NUL, where a plain literal would end at "nul".
    const Row rows[] = {
        {{"Armchair + 1", "Front/Left"}, "Armchair + 1 \u2013 Front-Left"},
        {{"Sofa", "Front", "Blue \u00B7 Oak"}, "Sofa \u2013 Front \u2013 Blue \u00B7 Oak"},
        {{"Sofa", "Front", ""}, "Sofa \u2013 Front"},
        {{"", "View"}, "View"},
        {{"Chair", "Orbit"}, "Chair \u2013 Orbit"},
        {{"A/B", "C"}, "A-B \u2013 C"},
        {{"../up", "x"}, "..-up \u2013 x"},
        {{"Line\nbreak", "Tab\there"}, "Line-break \u2013 Tab-here"},
        {{std::string("nul\0in", 6), "del\x7F"}, "nul-in \u2013 del-"},
        {{"c1\u0085next", "caf\u00E9"}, "c1-next \u2013 caf\u00E9"},
    };
    for (const Row& row : rows) EXPECT_EQ(outputName(row.parts), row.name) << row.name;
}

TEST(OutputNames, UniqueAsASet) {
    struct Row {
        std::vector<std::string> names, unique;
    };
    const Row rows[] = {
        {{"Sun", "Sky", "Key", "Fill"}, {"Sun", "Sky", "Key", "Fill"}},
        {{"Key", "Key", "Key"}, {"Key", "Key 2", "Key 3"}},
        {{"Spot", "Spot"}, {"Spot", "Spot 2"}},
        // A made name that another entry already carries counts on until it is free.
        {{"Key", "Key 2", "Key"}, {"Key", "Key 2", "Key 3"}},
        {{"Key 2", "Key", "Key"}, {"Key 2", "Key", "Key 3"}},
        {{"Sun", "Sky", "Sun"}, {"Sun", "Sky", "Sun 2"}},
        // Names that only differ in what is made safe would write one file.
        {{"A/B", "A-B"}, {"A-B", "A-B 2"}},
    };
    for (const Row& row : rows) EXPECT_EQ(uniqueNames(row.names), row.unique) << row.names.size();
}
