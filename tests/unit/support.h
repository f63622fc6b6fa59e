// Shared fixture for the tests that drive the stub through the fake.
#ifndef STUB_TESTS_UNIT_SUPPORT_H
#define STUB_TESTS_UNIT_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../common/test_data.h"
#include "fake_win32.h"

// A fresh fake and scratch folder per test, the stub's process-wide state back at its start
// values, and the real message catalogue (read from the resource script) in the string table.
// Every case, the test itself or each case of a table, ends with the checks of EndCase.
class StubTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // What a test puts into the fresh fake before each case; derived fixtures add theirs.
    virtual void Arrange();
    // Ends one case of a table: checks that nothing was released twice and no file left open,
    // empties the scratch folder and arranges a fresh fake for the next case.
    void EndCase();

    std::string scratch_;

private:
    void CheckReleases();
};

// The texts of the resource script's string table, by id.
std::string CatalogueText(unsigned id);

std::vector<uint8_t> ReadFile(const std::string &path);
using testdata::RandomBytes;
// Writes `v` little-endian at `at`, as the payload header holds its fields.
void PutLe32(std::vector<uint8_t> &bytes, size_t at, uint32_t v);
// The options block that may follow the stream: the marker "SOPT", then the options and their
// check, little-endian.
std::vector<uint8_t> OptionsBlock(uint32_t options, uint32_t check);
using testdata::Joined;
// Every entry of a folder (names only), sorted.
std::vector<std::string> ListFolder(const std::string &path);

// Call names, and a sequence of them made of parts.
using Names = std::vector<std::string>;
Names Sequence(std::initializer_list<Names> parts);

#endif
