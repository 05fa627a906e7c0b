"""The invented names of the maker's products and customers.

Every name here is fictional and names no real company or product. The generator
writes them to qvk/core/BrandNames.h; the catalogue rows and the product lists refer
to them by these identifiers, so a name is chosen once and changed in one place.
"""

import re

# Product code names. A family name followed by " DP" (dual port), " M2" or
# " Refresh" names a variant of that family.
_VARIANT_FAMILIES = [
    "Varnokel", "Tessimar", "Quorvane", "Ilvestra", "Morkaven", "Pellistra",
    "Sarnovik", "Telvorin", "Ambrelisk", "Corvinthe", "Dastreval", "Elvaquin",
    "Feronthe", "Galdemir", "Harvesque", "Istrelon", "Jorvanel", "Kalvestin",
    "Lunarisk", "Marvessa", "Nolvethra", "Orsavinth", "Pyrelund", "Quillarne",
    "Rostavel", "Selvarin",
]
_VARIANTS = ["", " DP", " M2", " Refresh"]
_SINGLE_CODE_NAMES = [
    "Tornavesk", "Ulvaresk", "Vestrione", "Wyndarel", "Xelvarine", "Yarrowisk",
    "Zentravel", "Cesterval", "Drovanthe", "Esmerolk", "Fenwarisk", "Glimmerak",
    "Hestravon", "Irvanthe", "Brannoquel",
    "Tornavesk 2", "Vestrione 2", "Zentravel 3", "Wyndarel 2", "Ulvaresk_X8",
    "Xelvarine_E1S", "Yarrowisk_AIC", "Cesterval_U2", "Hestravon_M2", "Drovanthe_DP",
    "Glimmerak_LP", "Esmerolk_HC",
    # Lines that only the product catalogue names.
    "Brannoquel DP", "Brannoquel M2", "Brannoquel Refresh", "Karvelthorne",
    "Karvelthorne Compact", "Ostravelle",
]

CODE_NAMES = [family + variant for family in _VARIANT_FAMILIES for variant in _VARIANTS]
CODE_NAMES += _SINGLE_CODE_NAMES

# The customers of the maker besides the four fixed names of the customer table
# ("Generic", "Channel", "Kelm", "Vorax", in ProductConstants.h). Two of them differ
# only in letter case: they are separate customers.
CUSTOMERS = [
    ("CUSTOMER_TAVRIX", "Tavrix"),
    ("CUSTOMER_OSKELO", "Oskelo"),
    ("CUSTOMER_BREVANE", "Brevane"),
    ("CUSTOMER_QUARN", "Quarn"),
    ("CUSTOMER_HOLLIX", "Hollix"),
    ("CUSTOMER_HOLLIX_UPPER", "HOLLIX"),
    ("CUSTOMER_MENTRAV", "Mentrav"),
    ("CUSTOMER_ZERVOTH", "Zervoth"),
    ("CUSTOMER_ONDRIX", "Ondrix"),
    ("CUSTOMER_FELVASK", "Felvask"),
    ("CUSTOMER_ULMARQ", "Ulmarq"),
    ("CUSTOMER_DESSRA", "Dessra"),
    ("CUSTOMER_YVORN", "Yvorn"),
    ("CUSTOMER_KESTLO", "Kestlo"),
    ("CUSTOMER_PENDRAX", "Pendrax"),
    ("CUSTOMER_GLENVAQ", "Glenvaq"),
    ("CUSTOMER_TREVQUIL", "Trevquil"),
    ("CUSTOMER_AMSOLDT", "Amsoldt"),
    ("CUSTOMER_OV", "Ov"),
    ("CUSTOMER_SARQUIL", "Sarquil"),
    ("CUSTOMER_QUENTHARO", "Quentharo"),
]

# The generic marketing name of the maker's drives: the maker's word and "SSD".
GENERIC_FAMILY = "Vorax SSD"

# Marketing names of the maker's drive families, by the catalogue's name for them.
# They all begin with the maker's word; the catalogue writes them to ProductFamily.
MARKETING = {
    "generic": GENERIC_FAMILY,
    # NVMe data-centre lines of the first catalogue groups.
    "dc.v6110": "Vorax SSD QX V6110 Series",
    "dc.v3210": "Vorax SSD QX V3210 Series",
    "dc.v3510": "Vorax SSD QX V3510 Series",
    "dc.v3610": "Vorax SSD QX V3610 Series",
    "dc.v3710": "Vorax SSD QX V3710 Series",
    "dc.w4500": "Vorax SSD QX W4500 Series",
    "dc.w4600": "Vorax SSD QX W4600 Series",
    "dc.w4801": "Vorax SSD QX W4801 Series",
    # Client, module and data-centre lines.
    "dc.v3410": "Vorax SSD QX V3410 Series",
    "client.418q": "Vorax SSD 418Q Series",
    "client.427q": "Vorax SSD 427Q Series",
    "memory.m10": "Vorax Lumora Memory M10 Series",
    "client.814q": "Vorax SSD 814Q Series",
    "hybrid.h16": "Vorax Lumora Hybrid H16 Series",
    "client.836q": "Vorax SSD 836Q Series",
    "client.433r": "Vorax SSD 433R Series",
    "client.455r": "Vorax SSD 455R Series",
    "dc.k4170": "Vorax SSD QX-K4170 Series",
    "dc.k4190": "Vorax SSD QX K4190 Series",
    "dc.k4120": "Vorax SSD QX K4120 Series",
    # The data-centre line of many products.
    "dc.k5110": "Vorax SSD Q7-K5110 Series",
    "dc.k5120": "Vorax SSD Q7-K5120 Series",
    "dc.k5130": "Vorax SSD Q7-K5130",
    "dc.k4175": "Vorax SSD QX K4175 Series",
    "dc.k5175": "Vorax SSD Q7-K5175 Series",
    "dc.k5176": "Vorax SSD Q7-K5176",
    "dc.k4160": "Vorax SSD QX K4160 Series",
    "dc.k4360": "Vorax SSD Q5-K4360 Series",
    "dc.k4361": "Vorax SSD Q5-K4361 Series",
    "dc.k5160": "Vorax SSD Q7-K5160 Series",
    "dc.k5161": "Vorax SSD Q7-K5161",
    "dc.k4380": "Vorax SSD Q5-K4380 Series",
    "dc.v4320": "Vorax SSD Q5-V4320 Series",
    "dc.v4326": "Vorax SSD Q5-V4326 Series",
    "dc.v4328": "Vorax SSD Q5-V4328",
    "dc.v5316": "Vorax SSD Q5-V5316 Series",
    "dc.k5210": "Vorax SSD Q7-K5210 Series",
    "dc.k5220": "Vorax SSD Q7-K5220 Series",
    # The maker's own data-centre line with and without the acceleration brand.
    "lumora.k4800": "Vorax Lumora SSD QX K4800 Series",
    "lumora.k4801": "Vorax Lumora SSD QX K4801 Series",
    "dc.k4800": "Vorax SSD QX K4800 Series",
    "dc.k4801": "Vorax SSD QX K4801 Series",
    "lumora.k4805": "Vorax Lumora SSD QX K4805 Series",
    "client.548r": "Vorax SSD 548R Series",
    # SATA and NVMe lines of the second brand.
    "dc.h3520": "Vorax SSD QX H3520 Series",
    "embedded.h1510": "Vorax SSD E H1510 Series (formerly SSD Q H1500)",
    "dc.h3530": "Vorax SSD QX H3530 Series",
    "dc.h3500": "Vorax SSD QX H3500 Series",
    "dc.h3540": "Vorax SSD QX H3540 Series",
    "dc.h3550": "Vorax SSD QX H3550 Series",
    "client.571": "Vorax SSD 571 Series",
    "client.j41n": "Vorax SSD J41-N",
    "client.j43n": "Vorax SSD J43-N",
    "enterprise.j47v": "Vorax SSD J47-V",
    "enterprise.593": "Vorax SSD 593 Series",
    "dc.h3560": "Vorax SSD QX H3560 Series",
    "dc.h3570": "Vorax SSD QX H3570 Series",
    "dc.h3720": "Vorax SSD QX H3720 Series",
    "dc.h3730": "Vorax SSD QX H3730 Series",
    "embedded.h3740": "Vorax SSD E H3740 Series",
    "business.7120": "Vorax SSD BX 7120 Series",
    "client.7130": "Vorax SSD 7130 Series",
    "embedded.7140": "Vorax SSD E 7140 Series",
    "dc.h3750": "Vorax SSD QX H3750 Series",
    "client.583": "Vorax SSD 583 Series",
    "client.587": "Vorax SSD 587 Series",
    "client.362": "Vorax SSD 362 Series",
    "client.364": "Vorax SSD 364 Series",
    "client.7210": "Vorax SSD 7210 Series",
    "client.318": "Vorax SSD 318 Series",
    "client.366n": "Vorax SSD 366N Series",
    "business.3680": "Vorax SSD BX 3680 Series",
    "client.368": "Vorax SSD 368 Series",
    "embedded.3690": "Vorax SSD E 3690 Series",
    "dc.h3760": "Vorax SSD QX H3760 Series",
    "business.2410r": "Vorax SSD BXT 2410R Series",
    "client.372": "Vorax SSD 372 Series",
    "dc.h3770": "Vorax SSD QX H3770 Series",
    "embedded.3780": "Vorax SSD E 3780 Series",
    "enterprise.3790": "Vorax SSD QXE 3790 Series",
    "lumora.m150": "Vorax Lumora(TM) SSD M150 Series",
    "lumora.m155": "Vorax(R) Lumora(TM) SSD M155 Series",
    "client.376": "Vorax SSD 376 Series",
    "dc.h3790": "Vorax SSD QX H3790 Series",
    "client.7250": "Vorax SSD 7250 Series",
    "client.7260": "Vorax SSD 7260 Series",
    "dc.h3810": "Vorax SSD QX H3810 Series",
    "dc.h3820": "Vorax SSD QX H3820 Series",
    "dc.h3830": "Vorax SSD QX H3830 Series",
    "business.7270": "Vorax SSD BX 7270 Series",
    "client.7280": "Vorax SSD 7280 Series",
    "embedded.7290": "Vorax SSD E 7290 Series",
    "dc.h3840": "Vorax SSD QX H3840 Series",
    "client.j45n": "Vorax SSD J45-N",
    "client.596": "Vorax SSD 596 Series",
    "business.3910": "Vorax SSD BX 3910 Series",
    "client.377": "Vorax SSD 377 Series",
    "memory.m20": "Vorax Lumora Memory M20 Series",
    "lumora.m25": "Vorax Lumora SSD M25 Series",
    "memory.m30": "Vorax Lumora Memory M30 Series",
    "dc.h3910": "Vorax SSD QX H3910 Series",
    "dc.h3920": "Vorax SSD QX H3920 Series",
    # Business client and data-centre lines of the last groups.
    "client.588": "Vorax SSD 588 Series",
    "business.6130": "Vorax SSD BZP 6130 Series",
    "dc.h4110": "Vorax SSD QX H4110 Series",
    "dc.h4120": "Vorax SSD QX H4120 Series",
    "dc.h4130": "Vorax SSD QX H4130 Series",
    "dc.h4140": "Vorax SSD QX H4140 Series",
    "dc.h4150": "Vorax SSD QX H4150 Series",
    "dc.h4160": "Vorax SSD QX H4160 Series",
    "dc.h4170": "Vorax SSD QM H4170 Series",
    "dc.h4180": "Vorax SSD QL H4180 Series",
    "dc.h4190": "Vorax SSD QX H4190 Series",
    "dc.h4210": "Vorax SSD QX H4210 Series",
}

# Configuration prefixes of the maker's multi-component M.2 module: a lower-case
# letter, a digit and two capitals; a configuration identifier adds "_" and the
# capacity in GB.
CONFIG_PREFIXES = ["k3TV", "r5TV", "m7QX"]


def identifier(prefix, text):
    word = re.sub(r"[^A-Z0-9]+", "_", text.upper()).strip("_")
    return prefix + word


def code_name_id(name):
    assert name in CODE_NAMES, name
    return identifier("PRODUCT_", name)


def customer_id(name):
    for ident, text in CUSTOMERS:
        if text == name:
            return ident
    raise KeyError(name)


def marketing_id(key):
    text = MARKETING[key]
    if text == GENERIC_FAMILY:
        return "MARKETING_GENERIC"
    return identifier("MARKETING_", text[len("Vorax"):])


def check():
    """The names' own invariants; the generator refuses to write a broken table."""
    assert len(set(CODE_NAMES)) == len(CODE_NAMES)
    ids = [identifier("PRODUCT_", n) for n in CODE_NAMES]
    assert len(set(ids)) == len(ids)
    assert len({t for _, t in CUSTOMERS}) == len(CUSTOMERS)
    assert len({i for i, _ in CUSTOMERS}) == len(CUSTOMERS)
    texts = list(MARKETING.values())
    assert len(set(texts)) == len(texts), "marketing names repeat"
    mids = [marketing_id(k) for k in MARKETING]
    assert len(set(mids)) == len(mids), "marketing identifiers repeat"
    for text in texts:
        assert text.startswith("Vorax"), text
        assert all(0x20 <= ord(c) < 0x7F for c in text), text
