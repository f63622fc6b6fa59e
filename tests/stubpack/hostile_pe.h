// Hostile PE files for the reader's memory and time bounds, built byte by byte: a PE32 image whose
// resource section holds a tree laid out to make a naive reader copy, walk or print far more than
// the file. Each is small (a few hundred KiB to a few MiB); what it would cost a reader that copies
// per entry is in the comment of each kind. Written here rather than with the code under test, so
// a fault in the reader cannot hide in the fixture.
#ifndef STUBPACK_HOSTILE_PE_H
#define STUBPACK_HOSTILE_PE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace hostile {

constexpr uint32_t kRsrcRva = 0x1000;
constexpr uint32_t kDir = 0x80000000u; // an entry's target is a directory / its name a string

// Bytes of a resource section, offsets from its start.
struct Section {
    std::vector<uint8_t> b;

    void Put16(size_t at, uint32_t v)
    {
        Grow(at + 2);
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    }
    void Put32(size_t at, uint32_t v)
    {
        Grow(at + 4);
        for (int i = 0; i < 4; ++i)
            b[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
    void Grow(size_t n)
    {
        if (b.size() < n)
            b.resize(n, 0);
    }
    // A directory header claiming `named` + `ids` entries (which follow it at at + 16).
    void Directory(size_t at, uint32_t named, uint32_t ids)
    {
        Put32(at, 0);
        Put32(at + 4, 0);
        Put32(at + 8, 0);
        Put16(at + 12, named);
        Put16(at + 14, ids);
    }
    void Entry(size_t directory, size_t index, uint32_t name, uint32_t target)
    {
        Put32(directory + 16 + 8 * index, name);
        Put32(directory + 16 + 8 * index + 4, target);
    }
    // A data entry record at `at` for `size` bytes at section offset `data`.
    void Data(size_t at, size_t data, uint32_t size)
    {
        Put32(at, kRsrcRva + uint32_t(data));
        Put32(at + 4, size);
        Put32(at + 8, 0);
        Put32(at + 12, 0);
    }
    // A name (length, then UTF-16 units) of `length` units of `unit`.
    void Name(size_t at, uint32_t length, char16_t unit)
    {
        Put16(at, length);
        for (uint32_t i = 0; i < length; ++i)
            Put16(at + 2 + 2 * size_t(i), unit);
    }
};

// A PE32 GUI executable whose resource section .rsrc, at kRsrcRva, holds `rsrc`. `padSections`
// empty sections come before it in the section table, with virtual ranges above it, so that a
// lookup of an address in .rsrc that goes through the table in order passes each of them first.
inline std::vector<uint8_t> Pe(const Section &rsrc, uint32_t padSections = 0)
{
    const size_t pe = 0x40, opt = pe + 24, table = opt + 224;
    const uint32_t sections = padSections + 1;
    const uint32_t headers = uint32_t((table + 40 * size_t(sections) + 0x1ff) / 0x200 * 0x200);
    const uint32_t raw = uint32_t((rsrc.b.size() + 0x1ff) / 0x200 * 0x200);
    const uint32_t padBase = kRsrcRva + (raw + 0xfff) / 0x1000 * 0x1000;
    std::vector<uint8_t> f(headers + raw, 0);
    auto put = [&f](size_t at, uint32_t v, int width) {
        for (int i = 0; i < width; ++i)
            f[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    f[0] = 'M';
    f[1] = 'Z';
    put(0x3c, uint32_t(pe), 4);
    std::memcpy(&f[pe], "PE\0\0", 4);
    put(pe + 4, 0x14c, 2);
    put(pe + 6, sections, 2);
    put(pe + 20, 224, 2);
    put(pe + 22, 0x0102, 2); // executable, 32-bit
    put(opt, 0x10b, 2);
    put(opt + 32, 0x1000, 4);
    put(opt + 36, 0x200, 4);
    put(opt + 56, padBase + 0x1000 * padSections, 4);
    put(opt + 60, headers, 4);
    put(opt + 68, 2, 2); // GUI
    put(opt + 92, 16, 4);
    put(opt + 96 + 2 * 8, kRsrcRva, 4);
    put(opt + 96 + 2 * 8 + 4, uint32_t(rsrc.b.size()), 4);
    for (uint32_t i = 0; i < padSections; ++i) {
        const size_t s = table + 40 * size_t(i);
        std::memcpy(&f[s], ".pad", 4);
        put(s + 8, 0x1000, 4);
        put(s + 12, padBase + 0x1000 * i, 4);
    }
    const size_t s = table + 40 * size_t(padSections);
    std::memcpy(&f[s], ".rsrc", 5);
    put(s + 8, uint32_t(rsrc.b.size()), 4);
    put(s + 12, kRsrcRva, 4);
    put(s + 16, raw, 4);
    put(s + 20, headers, 4);
    put(s + 36, 0x40000040, 4); // initialized data, readable
    std::copy(rsrc.b.begin(), rsrc.b.end(), f.begin() + headers);
    return f;
}

// Root -> type 99 -> name 1 -> `entries` languages, every one pointing at the same data entry
// record of `size` bytes: a reader that copies the data per entry takes entries x size.
// 65,535 x 64 KiB: 577 KiB of file, 4 GiB of copies.
inline std::vector<uint8_t> SharedData(uint32_t entries = 65535, uint32_t size = 64 << 10)
{
    Section s;
    s.Directory(0, 0, 1);
    s.Entry(0, 0, 99, kDir | 24);
    s.Directory(24, 0, 1);
    s.Entry(24, 0, 1, kDir | 48);
    s.Directory(48, 0, entries);
    const size_t record = 64 + 8 * size_t(entries);
    for (uint32_t i = 0; i < entries; ++i)
        s.Entry(48, i, i, uint32_t(record));
    s.Data(record, record + 16, size);
    s.Grow(record + 16 + size);
    return Pe(s);
}

// Root -> type 99 -> `entries` names, every one the same string of `length` units, all pointing
// at one data record of 4 bytes, so that what is copied per entry is the name: entries x 2 x
// length bytes.
// 65,535 names of 65,535 units: 640 KiB of file, 8 GiB of copies (and as much again for each
// listing that copies the names on the way to every entry).
inline std::vector<uint8_t> SharedName(uint32_t entries = 65535, uint32_t length = 65535)
{
    Section s;
    s.Directory(0, 0, 1);
    s.Entry(0, 0, 99, kDir | 24);
    s.Directory(24, entries, 0);
    const size_t name = 40 + 8 * size_t(entries);
    const size_t record = (name + 2 + 2 * size_t(length) + 7) / 8 * 8;
    for (uint32_t i = 0; i < entries; ++i)
        s.Entry(24, i, kDir | uint32_t(name), uint32_t(record));
    s.Name(name, length, u'N');
    s.Data(record, record + 16, 4);
    s.Grow(record + 20);
    return Pe(s);
}

// Directories that overlap: the root's `roots` entries point at directories 8 bytes apart in one
// block of words, each word (1, t) both an entry (id 1, its data record at t, for 0 bytes) of
// every directory over it and half the header of two: as the counts, t reads as t & 0xffff named
// and t >> 16 id entries. With the record right after the root, t is about 8 x roots. No data is
// shared and no directory is visited twice, yet roots x t entries are read from roots + t words.
// 8,000 roots: 640 KiB of file, 512 million entries.
inline std::vector<uint8_t> OverlappingDirectories(uint32_t roots = 8000)
{
    Section s;
    s.Directory(0, 0, roots);
    const uint32_t t = 16 + 8 * roots;
    s.Data(t, t, 0);
    const size_t block = t + 16;
    const size_t words = size_t(roots) + 2 + (t & 0xffff) + (t >> 16);
    for (size_t w = 0; w < words; ++w) {
        s.Put32(block + 8 * w, 1);
        s.Put32(block + 8 * w + 4, t);
    }
    for (uint32_t i = 0; i < roots; ++i)
        s.Entry(0, i, i, kDir | uint32_t(block + 8 * size_t(i)));
    return Pe(s);
}

// Root -> one type named by a string of `length` units -> name 1 -> `entries` languages, each
// with a data record of its own for 0 bytes. Nothing is shared, but a listing that copies the
// names on the way to each entry copies the long name `entries` times, and one that prints it in
// full prints it as often. 65,535 x 65,535 units: 1.7 MiB of file, 8 GiB of copies.
inline std::vector<uint8_t> LongNameAboveManyEntries(uint32_t entries = 65535,
                                                     uint32_t length = 65535)
{
    Section s;
    const size_t languages = 48;
    const size_t records = languages + 16 + 8 * size_t(entries);
    const size_t name = records + 16 * size_t(entries);
    s.Directory(0, 1, 0);
    s.Entry(0, 0, kDir | uint32_t(name), kDir | 24);
    s.Directory(24, 0, 1);
    s.Entry(24, 0, 1, kDir | uint32_t(languages));
    s.Directory(languages, 0, entries);
    for (uint32_t i = 0; i < entries; ++i) {
        s.Entry(languages, i, i, uint32_t(records + 16 * size_t(i)));
        s.Data(records + 16 * size_t(i), records, 0);
    }
    s.Name(name, length, u'L');
    return Pe(s);
}

// Root -> type 99 -> name 1 -> `entries` languages, each with a data record of its own for 0
// bytes, in a file whose section table holds `padSections` sections before .rsrc: a reader that
// finds each record's section by going through the table does entries x sections steps.
// 65,535 x 65,535: 4.1 MiB of file, 4.3 billion steps.
inline std::vector<uint8_t> ManySections(uint32_t entries = 65535, uint32_t padSections = 65534)
{
    Section s;
    s.Directory(0, 0, 1);
    s.Entry(0, 0, 99, kDir | 24);
    s.Directory(24, 0, 1);
    s.Entry(24, 0, 1, kDir | 48);
    s.Directory(48, 0, entries);
    const size_t records = 64 + 8 * size_t(entries);
    for (uint32_t i = 0; i < entries; ++i) {
        s.Entry(48, i, i, uint32_t(records + 16 * size_t(i)));
        s.Data(records + 16 * size_t(i), records, 0);
    }
    return Pe(s, padSections);
}

// A chain of `depth` directories, each the only entry of the one above.
inline std::vector<uint8_t> Deep(uint32_t depth = 64)
{
    Section s;
    for (uint32_t i = 0; i < depth; ++i) {
        s.Directory(24 * size_t(i), 0, 1);
        s.Entry(24 * size_t(i), 0, 1, kDir | uint32_t(24 * (i + 1)));
    }
    s.Directory(24 * size_t(depth), 0, 0);
    return Pe(s);
}

// The root's type directory points back at the root.
inline std::vector<uint8_t> Loop()
{
    Section s;
    s.Directory(0, 0, 1);
    s.Entry(0, 0, 99, kDir | 24);
    s.Directory(24, 0, 1);
    s.Entry(24, 0, 1, kDir | 0);
    return Pe(s);
}

// A root claiming 65,535 named and 65,535 id entries in a section of one page.
inline std::vector<uint8_t> HugeCount()
{
    Section s;
    s.Directory(0, 0xffff, 0xffff);
    s.Grow(0x1000);
    return Pe(s);
}

} // namespace hostile

#endif
