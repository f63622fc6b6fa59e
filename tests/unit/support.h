// Shared fixture for the tests that drive the stub through the fake.
#ifndef STUB_TESTS_UNIT_SUPPORT_H
#define STUB_TESTS_UNIT_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_win32.h"

// A fresh fake and scratch folder per test, the stub's process-wide state back at its start
// values, and the real message catalogue (read from the resource script) in the string table.
class StubTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string scratch_;
};

// The texts of the resource script's string table, by id.
std::string CatalogueText(unsigned id);

std::vector<uint8_t> ReadFile(const std::string &path);
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);
// Every entry of a folder (names only), sorted.
std::vector<std::string> ListFolder(const std::string &path);

#endif
