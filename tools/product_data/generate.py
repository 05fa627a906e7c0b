#!/usr/bin/env python3
"""Generates the product data of marlux from the definitions in this folder.

    tools/product_data/generate.py           write the generated files
    tools/product_data/generate.py --check   exit 1 when a committed file differs

Outputs (committed; never edit them by hand):
    qvk/core/BrandNames.h                                   invented names
    qvk/features/product_identifiers/ProductCatalogueData.cpp   catalogue rows
    qvk/features/product_identifiers/ProductLists.h         named product lists

The rows are drawn from a fixed seed, so every run writes the same bytes.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True
ROOT = os.path.dirname(os.path.dirname(HERE))

import lists  # noqa: E402
import names  # noqa: E402
import rows_first  # noqa: E402
import rows_second  # noqa: E402
import rows_third  # noqa: E402
from model import CUSTOMER, Maker  # noqa: E402

SEED = 20240613

# Model strings that stand in more than one group, by the groups that hold them.
DESIGNED_OVERLAPS = {
    (2, 3, 4): 1, (2, 4): 5, (3, 4): 12, (6, 8): 1, (8, 11): 1, (15, 35): 1, (116, 117): 20,
}

# Exact keys that begin with one of their own rule's model prefixes.
PREFIX_COVERED = {(125, 3): 2, (128, 3): 20, (128, 10): 19}

MODEL_KINDS = ("eq", "pat", "tcg")


def build():
    m = Maker(SEED)
    groups = rows_first.groups_001_017(m) + rows_first.groups_018_031(m)
    groups += rows_first.groups_032_041(m) + rows_first.groups_042_046(m)
    groups += rows_second.groups_047_058(m) + rows_second.groups_059_068(m)
    groups += rows_second.groups_069_080(m) + [rows_second.group_081(m)] + rows_second.groups_082_093(m)
    serial_first = {k.text[0] for r in groups[17].rules for k in r.keys if k.kind == "sp"}
    groups += rows_third.groups_094_099(m) + rows_third.groups_100_105(m)
    groups += rows_third.groups_106_115(m, serial_first) + rows_third.groups_116_117(m)
    groups += rows_third.groups_118_130(m)
    assert [g.number for g in groups] == list(range(1, 131))
    return groups


def verify(groups):
    """The invariants the matcher relies on; a broken table is never written."""
    holders = {}
    model_prefixes, serial_prefixes = [], []
    for g in groups:
        seen = set()
        for r_index, rule in enumerate(g.rules, 1):
            for key in rule.keys:
                text = key.text
                assert text and text == text.strip(" "), (g.number, text)
                assert all(0x20 <= ord(c) < 0x7F for c in text), (g.number, text)
                assert text == text.upper(), (g.number, text)
                identity = (key.kind, text, key.pattern, key.tcg)
                assert identity not in seen, ("key repeats in its group", g.number, text)
                seen.add(identity)
                if key.kind in MODEL_KINDS:
                    holders.setdefault(text, set()).add(g.number)
                elif key.kind == "mp":
                    model_prefixes.append((text, g.number, r_index))
                elif key.kind == "sp":
                    serial_prefixes.append(text)
    overlaps = {}
    for text, groups_holding in holders.items():
        if len(groups_holding) > 1:
            key = tuple(sorted(groups_holding))
            overlaps[key] = overlaps.get(key, 0) + 1
    assert overlaps == DESIGNED_OVERLAPS, overlaps

    covered = {}
    for prefix, number, r_index in model_prefixes:
        for other, o_number, o_rule in model_prefixes:
            if other is not prefix:
                assert not other.startswith(prefix), ("prefix covers prefix", prefix, other)
        for text, groups_holding in holders.items():
            if text.startswith(prefix):
                assert groups_holding == {number}, ("prefix covers another group's key", prefix, text)
    for g in groups:
        for r_index, rule in enumerate(g.rules, 1):
            own = [k.text for k in rule.keys if k.kind == "mp"]
            other = [p for p, n, r in model_prefixes if n == g.number and r != r_index]
            for key in rule.keys:
                if key.kind in MODEL_KINDS:
                    assert not any(key.text.startswith(p) for p in other), ("prefix of another rule", key.text)
                    if any(key.text.startswith(p) for p in own):
                        covered[(g.number, r_index)] = covered.get((g.number, r_index), 0) + 1
    assert covered == PREFIX_COVERED, covered
    for prefix in serial_prefixes:
        assert sum(other.startswith(prefix) for other in serial_prefixes) == 1, prefix

    families = {r.columns.family for g in groups for r in g.rules if r.columns.family}
    assert families == set(names.MARKETING), set(names.MARKETING) ^ families
    customers = {r.columns.oem for g in groups for r in g.rules if r.columns.oem}
    assert customers == set(CUSTOMER.values()) | {"Generic", "Kelm"}, customers


# ----------------------------------------------------------------------------------
# Writers

HEADER = ("// Generated by tools/product_data/generate.py; edit the definitions there, not this file.\n"
          "// clang-format off\n")

KIND_NAMES = {"eq": "EQ", "mp": "MP", "sp": "SP", "fp": "FP", "pat": "PAT", "tcg": "TCG"}

OEM_CONSTANTS = {"Generic": "c::CUSTOMER_GENERIC", "Kelm": "c::CUSTOMER_KELM"}
PROTOCOL_CONSTANTS = {"NVME": "c::INTERFACE_NVME", "UART": "c::INTERFACE_UART"}
FORM_CONSTANTS = {"M_2": "c::FORM_FACTOR_M_2", "_2280": "c::FORM_FACTOR_2280", "_2242": "c::FORM_FACTOR_2242",
                  "E1_S_25mm": "c::FORM_FACTOR_E1_S_25MM", "E1_S_15mm": "c::FORM_FACTOR_E1_S_15MM"}


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def columns_initialiser(columns):
    def flag(value):
        return "{}" if value is None else ("true" if value else "false")

    def constant(value, table):
        return "{}" if value is None else table(value)

    return "{%s}" % ", ".join([
        flag(columns.vorax),
        flag(columns.orvanta),
        constant(columns.product, lambda p: "c::" + names.code_name_id(p)),
        constant(columns.family, lambda f: "c::" + names.marketing_id(f)),
        constant(columns.oem, lambda o: OEM_CONSTANTS.get(o) or "c::" + names.customer_id(o)),
        constant(columns.config, c_string),
        flag(columns.mcd),
        constant(columns.protocol, PROTOCOL_CONSTANTS.__getitem__),
        constant(columns.form, FORM_CONSTANTS.__getitem__),
    ])


def catalogue_source(groups):
    patterns = list(rows_third.PATTERNS.values())
    column_sets, column_index = [], {}
    out = [HEADER, "// The rows of the product catalogue: for each group a text pool that holds its keys\n",
           "// one after another, its keys as places in that pool, and its rules as runs of keys.\n\n",
           '#include "qvk/features/product_identifiers/ProductCatalogueData.h"\n\n',
           '#include "qvk/core/BrandNames.h"\n#include "qvk/core/ProductConstants.h"\n\n',
           "namespace qvk::features::product_identifiers::data {\n\n",
           "namespace {\n\nnamespace c = qvk::constants;\n\n",
           "constexpr auto EQ = ProductMatchKeyKind::ModelEquals;\n",
           "constexpr auto MP = ProductMatchKeyKind::ModelStartsWith;\n",
           "constexpr auto SP = ProductMatchKeyKind::SerialStartsWith;\n",
           "constexpr auto FP = ProductMatchKeyKind::FirmwareStartsWith;\n",
           "constexpr auto PAT = ProductMatchKeyKind::ModelEqualsAndSerialPattern;\n",
           "constexpr auto TCG = ProductMatchKeyKind::ModelEqualsAndTCGSupported;\n"]
    for g in groups:
        n = "%03d" % g.number
        pool, keys, rules = [], [], []
        placed = {}
        offset = 0
        for rule in g.rules:
            key_key = rule.columns.key()
            if key_key not in column_index:
                column_index[key_key] = len(column_sets)
                column_sets.append(rule.columns)
            rules.append("{%d, %d, %d}" % (len(keys), len(rule.keys), column_index[key_key]))
            for key in rule.keys:
                operand = 0
                if key.kind == "pat":
                    operand = patterns.index(key.pattern)
                elif key.kind == "tcg":
                    operand = int(key.tcg)
                if key.text not in placed:
                    placed[key.text] = offset
                    pool.append(key.text)
                    offset += len(key.text)
                assert offset < 65536 and len(key.text) < 256
                keys.append("{%d, %d, %s, %d}" % (placed[key.text], len(key.text), KIND_NAMES[key.kind], operand))
        out.append("\n// Group %s\n" % n)
        out.append("constexpr char text%s[] =\n" % n)
        out.append("".join("    %s\n" % c_string(t) for t in pool).rstrip("\n") + ";\n")
        out.append("constexpr KeyRecord keys%s[] = {\n" % n)
        out.append("".join("    %s,\n" % k for k in keys))
        out.append("};\nconstexpr RuleRecord rules%s[] = {%s};\n" % (n, ", ".join(rules)))
    out.append("\nconstexpr std::string_view patternArray[] = {\n")
    out.append("".join("    %s,\n" % c_string(p) for p in patterns) + "};\n\n")
    out.append("constexpr ProductColumns columnArray[] = {\n")
    out.append("".join("    %s,\n" % columns_initialiser(cs) for cs in column_sets) + "};\n\n")
    out.append("constexpr GroupRecord groupArray[] = {\n")
    for g in groups:
        n = "%03d" % g.number
        needs_tcg = any(k.kind == "tcg" for r in g.rules for k in r.keys)
        out.append("    {%d, %s, {text%s, sizeof(text%s) - 1}, keys%s, rules%s, columnArray, patternArray},\n"
                   % (g.number, "true" if needs_tcg else "false", n, n, n, n))
    out.append("};\n\n} // namespace\n\n")
    out.append("const std::span<const GroupRecord> groups{groupArray};\n\n")
    out.append("} // namespace qvk::features::product_identifiers::data\n")
    return "".join(out)


# The lists of the product identification and the firmware update: (name, size,
# [(relation, other list, count)]); "in" counts members that are also in the other
# list, "all" and "none" are shorthands.
IDENTIFICATION_LISTS = [
    ("smiProducts", 26, [("in", "opalProducts", 4), ("all", "fenceAndEraseProduct", None)]),
    ("opalProducts", 7, []),
    ("remoteEraseProducts", 4, [("subset", "opalProducts", None), ("in", "smiProducts", 2)]),
    ("fenceAndEraseProduct", 1, [("subset", "smiProducts", None)]),
    ("eightCharacterSerialProducts", 2,
     [("none", other, None) for other in ("smiProducts", "opalProducts", "remoteEraseProducts",
                                          "fenceAndEraseProduct")]),
    ("gen3SataProducts", 11, [("none", "nvmeProducts", None)]),
    ("gen3SataFamilyWords", 2, []),
    ("telemetryProducts", 3, [("subset", "gen3SataProducts", None)]),
    ("nvmeProducts", 47, [("none", "smiProducts", None)]),
    ("kelmVendorAreaExcludedProducts", 11, [("subset", "nvmeProducts", None)]),
    ("dualPortProducts", 4, [("subset", "nvmeProducts", None), ("none", "kelmVendorAreaExcludedProducts", None)]),
    ("pcieSwitchProduct", 1, [("subset", "nvmeProducts", None), ("subset", "kelmVendorAreaExcludedProducts", None)]),
    ("ppidAlternateOperationProducts", 4, []),
    # The firmware update's lists.
    ("stagedFirmwareProducts", 1, []),
    ("hardRebootProducts", 1, []),
    ("kelmPpidOnlyProducts", 2, []),
    ("ataDownloadOnlyFlowProducts", 5, []),
    ("ataDownloadAndActivateFlowProduct", 1, []),
]


def verify_lists(groups):
    """The sizes and relations the product identification and the firmware update state for
    their lists, and that each of them reaches a product the catalogue writes."""
    named = {name: members for name, _, members in lists.LISTS}
    written = {r.columns.product for g in groups for r in g.rules if r.columns.product}
    for name, size, relations in IDENTIFICATION_LISTS:
        members = named[name]
        assert len(members) == size == len(set(members)), (name, len(members))
        if name == "gen3SataFamilyWords":
            assert any(w.lower() in p.lower() for w in members for p in written), name
        else:
            assert written & set(members), ("no product of the catalogue in", name)
        for relation, other, count in relations:
            shared = set(members) & set(named[other])
            if relation == "in":
                assert len(shared) == count, (name, other, shared)
            elif relation == "subset":
                assert shared == set(members), (name, other)
            elif relation == "all":
                assert shared == set(named[other]), (name, other)
            else:
                assert not shared, (name, other, shared)
    codes = [code for code, _, _ in lists.SERIAL_CODES]
    assert len(codes) == 15 == len(set(codes)), codes
    assert all(len(c) == 2 and c.isalpha() and c.isupper() for c in codes), codes
    assert lists.SERIAL_CODES[0][1] == "AHKT" and all(f is None for _, f, _ in lists.SERIAL_CODES[1:])
    assert lists.SERIAL_CODES[0][2] and sum(t is None for _, _, t in lists.SERIAL_CODES[1:]) == 2
    revisions = {name: members for name, _, members in lists.REVISION_LISTS}
    assert len(revisions["hardRebootRevisions"]) == 6 and all(len(r) == 8 for r in revisions["hardRebootRevisions"])


def catalogue_customer_id(name):
    """A customer of a customer list: one that the catalogue writes to OEM."""
    assert name in CUSTOMER.values(), ("not a customer of the catalogue", name)
    return names.customer_id(name)


def lists_header(groups):
    products = []
    for g in groups:
        written = sorted({r.columns.product for r in g.rules if r.columns.product})
        assert len(written) <= 1
        if written:
            products.append((g.number, written[0]))
    out = [HEADER, "#pragma once\n\n",
           "// Lists of product code names and customer names that the product identification\n",
           "// and the features compare a drive's Product and OEM with, and the code names the\n",
           "// catalogue writes.\n\n",
           "#include <array>\n#include <string_view>\n\n",
           '#include "qvk/core/BrandNames.h"\n\n',
           "namespace qvk::features::product_identifiers::product_lists {\n\n",
           "struct GroupProduct {\n    unsigned group;\n    std::string_view product;\n};\n\n",
           "// The code name each catalogue group of the maker's own drives writes to Product.\n",
           "inline constexpr std::array<GroupProduct, %d> catalogueProducts{{\n" % len(products)]
    out += ["    {%d, constants::%s},\n" % (n, names.code_name_id(p)) for n, p in products]
    out.append("}};\n\n")
    out.append("// The code name that a catalogue group writes to Product; empty for a group of\n")
    out.append("// the second brand.\n")
    out.append("constexpr std::string_view productOfGroup(unsigned group)\n{\n")
    out.append("    for (const GroupProduct& entry : catalogueProducts) {\n")
    out.append("        if (entry.group == group) {\n            return entry.product;\n        }\n    }\n")
    out.append("    return {};\n}\n")
    named = [(entry, names.code_name_id) for entry in lists.LISTS]
    named += [(entry, catalogue_customer_id) for entry in lists.CUSTOMER_LISTS]
    for (name, purpose, members), identifier in named:
        out.append("\n// %s\n" % purpose)
        out.append("inline constexpr std::array<std::string_view, %d> %s{\n" % (len(members), name))
        out += ["    constants::%s,\n" % identifier(member) for member in members]
        out.append("};\n")
    for name, purpose, members in lists.REVISION_LISTS:
        out.append("\n// %s\n" % purpose)
        out.append("inline constexpr std::array<std::string_view, %d> %s{\n" % (len(members), name))
        out += ["    %s,\n" % c_string(member) for member in members]
        out.append("};\n")
    out.append("\n// One row of the serial code table of older drives: the product code at positions\n")
    out.append("// 2-3 of an 18-character serial number, the form-factor codes the row requires (empty:\n")
    out.append("// any) and the family it writes (empty: none).\n")
    out.append("struct SerialCode {\n    std::string_view code;\n    std::string_view formFactors;\n")
    out.append("    std::string_view family;\n};\n\n")
    out.append("inline constexpr std::array<SerialCode, %d> serialCodes{{\n" % len(lists.SERIAL_CODES))
    for code, forms, family in lists.SERIAL_CODES:
        family_text = "constants::%s" % names.marketing_id(family) if family else "{}"
        out.append("    {%s, %s, %s},\n" % (c_string(code), c_string(forms or ""), family_text))
    out.append("}};\n")
    out.append("\n} // namespace qvk::features::product_identifiers::product_lists\n")
    return "".join(out)


def brand_names_header():
    out = [HEADER, "#pragma once\n\n",
           "// Invented names of the maker's products and customers. They are fictional and name\n",
           "// no real company or product; every table that stores or compares a product code\n",
           "// name, a customer name or a marketing name takes it from here, never from a copy of\n",
           "// its own.\n\n#include <array>\n#include <string_view>\n\nnamespace qvk::constants {\n\n",
           "// Product code names. A family name followed by \" DP\" (dual port), \" M2\" or\n",
           "// \" Refresh\" names a variant of that family, so a substring test on the family\n",
           "// name also selects its variants.\n"]
    out += ["inline constexpr char %s[] = %s;\n" % (names.code_name_id(n), c_string(n)) for n in names.CODE_NAMES]
    out.append("\n// The customers of the maker besides the four fixed names of the customer table.\n")
    out.append("// Two of them differ only in letter case: they are separate customers.\n")
    out += ["inline constexpr char %s[] = %s;\n" % (i, c_string(t)) for i, t in names.CUSTOMERS]
    out.append("\n// Marketing names of the maker's drive families, as the product catalogue writes\n")
    out.append("// them to ProductFamily; MARKETING_GENERIC is the name of a maker's drive that no\n")
    out.append("// rule names.\n")
    out += ["inline constexpr char %s[] = %s;\n" % (names.marketing_id(k), c_string(t))
            for k, t in names.MARKETING.items()]
    out.append("\n// Host of the namespace URI in the head of the esxcli XML output\n")
    out.append("// (\"http://\" + host + \"/Products/ESX/5.0/esxcli/\").\n")
    out.append("inline constexpr char ESXCLI_NAMESPACE_HOST[] = \"www.hypervisor-shell.example\";\n\n")
    out.append("// Every product code name of the maker's drives.\n")
    out.append("inline constexpr std::array<std::string_view, %d> ProductCodeNames{\n" % len(names.CODE_NAMES))
    out += ["    %s,\n" % names.code_name_id(n) for n in names.CODE_NAMES]
    out.append("};\n\n// Every marketing name of the maker's drive families.\n")
    out.append("inline constexpr std::array<std::string_view, %d> MarketingNames{\n" % len(names.MARKETING))
    out += ["    %s,\n" % names.marketing_id(k) for k in names.MARKETING]
    out.append("};\n\nnamespace brand {\n\n")
    out.append("// The customer table is these names after the four fixed ones (ProductConstants.h).\n")
    out.append("inline constexpr std::array<std::string_view, %d> otherCustomerNames{\n" % len(names.CUSTOMERS))
    out += ["    %s,\n" % i for i, _ in names.CUSTOMERS]
    out.append("};\n\n} // namespace brand\n\n} // namespace qvk::constants\n")
    return "".join(out)


def outputs():
    names.check()
    groups = build()
    verify(groups)
    verify_lists(groups)
    return {
        "qvk/core/BrandNames.h": brand_names_header(),
        "qvk/features/product_identifiers/ProductCatalogueData.cpp": catalogue_source(groups),
        "qvk/features/product_identifiers/ProductLists.h": lists_header(groups),
    }


def main(argv):
    check = "--check" in argv[1:]
    stale = []
    for relative, text in outputs().items():
        path = os.path.join(ROOT, relative)
        current = None
        if os.path.exists(path):
            with open(path, encoding="ascii") as f:
                current = f.read()
        if current == text:
            continue
        if check:
            stale.append(relative)
        else:
            with open(path, "w", encoding="ascii", newline="\n") as f:
                f.write(text)
            print("wrote", relative)
    if stale:
        print("out of date (run tools/product_data/generate.py):", " ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
