// A reader for the parts of a PE32 file that a loader needs: headers,
// sections, imports, base relocations, exports and the COFF symbol table.
// Shared by the emulated-CPU test, the 32-bit loader and its driver.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace pe {

// Reads a PE32 image held wholly in memory. parse checks the MZ and PE signatures and copies the
// header fields and the section table into a File, and read gives it a file's bytes. The File's
// accessors then walk the import, relocation, export and COFF symbol tables on demand. Each
// accessor turns RVAs into file offsets through offset_of and the parsed sections, so it needs a
// File that parse has filled.
struct Section {
    std::string name;
    uint32_t rva, virtual_size, raw_offset, raw_size, characteristics;
    bool executable() const { return characteristics & 0x20000000u; }
    bool writable() const { return characteristics & 0x80000000u; }
};

struct Import {
    std::string dll, name;
    uint32_t slot_rva;  // where the loader writes the address
};

struct Symbol {
    std::string name;
    uint32_t rva;
    bool function;
};

struct File {
    std::vector<uint8_t> bytes;
    uint16_t machine = 0, characteristics = 0, magic = 0;
    uint32_t image_base = 0, image_size = 0, headers_size = 0;
    uint32_t export_rva = 0, import_rva = 0, reloc_rva = 0, reloc_size = 0;
    uint32_t symbol_table = 0, symbol_count = 0;
    std::vector<Section> sections;

    // Little-endian reads; bytes.at throws std::out_of_range when a field runs past the end of the
    // file.
    uint16_t u16(size_t at) const { return uint16_t(bytes.at(at) | bytes.at(at + 1) << 8); }
    uint32_t u32(size_t at) const { return u16(at) | uint32_t(u16(at + 2)) << 16; }

    // Maps an RVA to a file offset through the first section whose span, the larger of its virtual
    // and raw size, holds it. With a section at RVA 0x1000 and raw offset 0x400, RVA 0x1234 gives
    // 0x634. RVAs in the headers lie in no section and throw.
    size_t offset_of(uint32_t rva) const {
        for (const Section& s : sections)
            if (rva >= s.rva && rva < s.rva + std::max(s.virtual_size, s.raw_size)) return s.raw_offset + (rva - s.rva);
        throw std::runtime_error("RVA outside every section");
    }
    std::string text_at(uint32_t rva) const {
        std::string s;
        // Reads up to the terminating zero byte; a string with no terminator before the end of the
        // file throws from bytes.at.
        for (size_t at = offset_of(rva); bytes.at(at); ++at) s += char(bytes[at]);
        return s;
    }

    std::vector<Import> imports() const {
        std::vector<Import> out;
        // Walks the 20-byte import descriptors until one has neither a name nor an address-table
        // RVA; an image with no import directory yields an empty list.
        for (uint32_t d = import_rva; import_rva; d += 20) {
            const size_t at = offset_of(d);
            const uint32_t lookup = u32(at), name = u32(at + 12), slots = u32(at + 16);
            if (!name && !slots) break;
            const std::string dll = text_at(name);
            for (uint32_t i = 0;; ++i) {
                // The lookup table at descriptor offset 0 is read when present; when it is zero,
                // the address table itself supplies the names. Either list ends at a zero entry.
                const uint32_t entry = u32(offset_of((lookup ? lookup : slots) + 4 * i));
                if (!entry) break;
                // A set top bit marks an import by ordinal, named '#' plus its low 16 bits;
                // otherwise the entry is the RVA of a hint-name record whose name follows a 2-byte
                // hint.
                const std::string fn = (entry & 0x80000000u) ? "#" + std::to_string(entry & 0xFFFF) : text_at(entry + 2);
                out.push_back({dll, fn, slots + 4 * i});
            }
        }
        return out;
    }

    // RVAs of the 32-bit words that hold absolute addresses.
    std::vector<uint32_t> relocations() const {
        std::vector<uint32_t> out;
        // Blocks follow one another through the directory, each an 8-byte header of page RVA and
        // block size, then 2-byte entries.
        for (uint32_t block = reloc_rva; reloc_rva && block < reloc_rva + reloc_size;) {
            const size_t at = offset_of(block);
            const uint32_t page = u32(at), size = u32(at + 4);
            // A size of 0 would never advance the walk.
            if (size < 8) throw std::runtime_error("bad relocation block");
            for (uint32_t e = 8; e + 2 <= size; e += 2) {
                const uint16_t entry = u16(at + e);
                const unsigned type = entry >> 12;
                // The top four bits of an entry give its type and the low twelve its offset in the
                // page: entry 0x3010 in page 0x2000 yields RVA 0x2010. Type 0 only pads a block;
                // any other type stops the parse.
                if (type == 3) out.push_back(page + (entry & 0xFFF));  // HIGHLOW
                else if (type != 0) throw std::runtime_error("relocation type " + std::to_string(type));
            }
            block += size;
        }
        return out;
    }

    // The RVA of the function exported under `name`, or 0.
    uint32_t export_named(const std::string& name) const {
        if (!export_rva) return 0;
        const size_t e = offset_of(export_rva);
        // Export directory fields: the number of names, then the RVAs of the function, name and
        // ordinal tables.
        const uint32_t names = u32(e + 24), functions = u32(e + 28), name_table = u32(e + 32), ordinals = u32(e + 36);
        // Linear search of the name table; the 16-bit ordinal at the same index picks the entry in
        // the function table.
        for (uint32_t i = 0; i < names; ++i)
            if (text_at(u32(offset_of(name_table + 4 * i))) == name)
                return u32(offset_of(functions + 4 * u16(offset_of(ordinals + 2 * i))));
        return 0;
    }

    // The COFF symbols that name a place in a section (empty when stripped).
    std::vector<Symbol> symbols() const {
        std::vector<Symbol> out;
        if (!symbol_table || !symbol_count) return out;
        // symbol_table is a file offset, not an RVA; the string table starts right after the
        // 18-byte records.
        const size_t strings = symbol_table + size_t(symbol_count) * 18;
        // Byte 17 counts the auxiliary records that follow a symbol, which the step skips.
        for (uint32_t i = 0; i < symbol_count; i += 1 + bytes.at(symbol_table + i * 18 + 17)) {
            const size_t at = symbol_table + size_t(i) * 18;
            const int16_t section = int16_t(u16(at + 12));
            // Section numbers are 1-based; zero, negative values and numbers past the section
            // table name no place in a section.
            if (section <= 0 || size_t(section) > sections.size()) continue;
            std::string name;
            // A name whose first four bytes are zero lies in the string table at the offset held
            // in the next four; otherwise it is up to 8 bytes inline, not always zero-terminated.
            if (u32(at) == 0) {
                for (size_t p = strings + u32(at + 4); p < bytes.size() && bytes[p]; ++p) name += char(bytes[p]);
            } else {
                name.assign(reinterpret_cast<const char*>(&bytes[at]), strnlen(reinterpret_cast<const char*>(&bytes[at]), 8));
            }
            // The value is an offset within the section, so the section's RVA is added; type bits
            // 0x30 equal to 0x20 mark a function.
            out.push_back({name, sections[section - 1].rva + u32(at + 8), (u16(at + 14) & 0x30) == 0x20});
        }
        return out;
    }
};

inline File parse(std::vector<uint8_t> bytes) {
    File pe;
    pe.bytes = std::move(bytes);
    if (pe.bytes.size() < 0x40 || pe.u16(0) != 0x5A4D) throw std::runtime_error("not an MZ file");
    // The word at 0x3C points at the PE signature, which the 20-byte COFF header and then the
    // optional header follow.
    const uint32_t nt = pe.u32(0x3C);
    if (pe.u32(nt) != 0x00004550) throw std::runtime_error("no PE signature");
    const uint32_t coff = nt + 4;
    pe.machine = pe.u16(coff);
    const uint16_t section_count = pe.u16(coff + 2);
    pe.symbol_table = pe.u32(coff + 8);
    pe.symbol_count = pe.u32(coff + 12);
    const uint16_t optional_size = pe.u16(coff + 16);
    pe.characteristics = pe.u16(coff + 18);
    const uint32_t opt = coff + 20;
    pe.magic = pe.u16(opt);
    if (pe.magic != 0x10b) throw std::runtime_error("not a PE32 file");
    pe.image_base = pe.u32(opt + 28);
    pe.image_size = pe.u32(opt + 56);
    pe.headers_size = pe.u32(opt + 60);
    // Data directories start at optional-header offset 96, eight bytes each: export is entry 0,
    // import entry 1, base relocation entry 5.
    pe.export_rva = pe.u32(opt + 96);
    pe.import_rva = pe.u32(opt + 104);
    pe.reloc_rva = pe.u32(opt + 136);
    pe.reloc_size = pe.u32(opt + 140);
    // The 40-byte section headers follow the optional header, whose size the COFF header gives.
    for (uint32_t i = 0, at = opt + optional_size; i < section_count; ++i, at += 40) {
        Section s;
        s.name.assign(reinterpret_cast<const char*>(&pe.bytes.at(at)), strnlen(reinterpret_cast<const char*>(&pe.bytes[at]), 8));
        s.virtual_size = pe.u32(at + 8);
        s.rva = pe.u32(at + 12);
        s.raw_size = pe.u32(at + 16);
        s.raw_offset = pe.u32(at + 20);
        s.characteristics = pe.u32(at + 36);
        pe.sections.push_back(s);
    }
    return pe;
}

inline File read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot open ") + path);
    return parse(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace pe
