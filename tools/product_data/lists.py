"""Named lists of product code names that features compare a drive's Product with.

Each entry is (C++ name, one-line purpose, [code names]); every name must be a code
name of names.CODE_NAMES. The generator writes each list to ProductLists.h as
qvk::features::product_identifiers::product_lists::<name>, a std::array of
std::string_view in the order given here, referring to the constants of
BrandNames.h. To add a list: append an entry and run tools/product_data/generate.py.
"""

LISTS = [
    ("identifyBridgeProducts",
     "Products whose Identify Controller vendor area holds the bridge fields (whole-text match).",
     ["Varnokel DP", "Tessimar DP", "Brannoquel DP"]),
    ("identifyCustomerIdentifierProducts",
     "Product whose customer variant shows the customer's identifiers (contained, any case).",
     ["Pellistra"]),
]
