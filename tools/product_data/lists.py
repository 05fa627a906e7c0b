"""Named lists of product code names and customer names that features compare a drive's
Product and OEM with.

LISTS holds product lists and CUSTOMER_LISTS customer lists, each entry
(C++ name, one-line purpose, [names]). A product list names code names of
names.CODE_NAMES; a customer list names customers that the catalogue writes to OEM
(model.CUSTOMER). The generator writes each list to ProductLists.h as
qvk::features::product_identifiers::product_lists::<name>, a std::array of
std::string_view in the order given here, referring to the constants of
BrandNames.h. REVISION_LISTS holds lists of firmware revisions the same way, written
as text literals. To add a list: append an entry and run tools/product_data/generate.py.
"""

LISTS = [
    ("identifyBridgeProducts",
     "Products whose Identify Controller vendor area holds the bridge fields (whole-text match).",
     ["Varnokel DP", "Tessimar DP", "Brannoquel DP"]),
    ("identifyCustomerIdentifierProducts",
     "Product whose customer variant shows the customer's identifiers (contained, any case).",
     ["Pellistra"]),
    ("productsWithoutTimedWorkload",
     "Products whose ATA SMART data leaves out the timed-workload attributes E2h to E4h.",
     ["Karvelthorne", "Karvelthorne Compact"]),
    ("inFlightCounterFamily",
     "The family whose SMART attributes E5h/E6h count commands in flight and FCh-FEh XOR passes.",
     ["Brannoquel"]),
    ("wordTemperatureProducts",
     "Products whose SMART attribute BEh holds three 16-bit temperatures.",
     ["Varnokel", "Varnokel DP", "Tessimar", "Tessimar Refresh", "Pellistra", "Ilvestra"]),
    ("reversedTemperaturePartnerFamily",
     "With reversedTemperaturePartnerCustomer: SATA drives whose BEh puts the lowest first.",
     ["Sarnovik"]),
    ("wordTemperatureFamilies",
     "Families whose BEh holds three 16-bit temperatures; the first keeps ADh unsplit.",
     ["Telvorin", "Corvinthe"]),
    ("ataDownloadOnlyFlowProducts",
     "ATA products whose listed revisions take new firmware for deferred activation only.",
     ["Karvelthorne", "Karvelthorne Compact", "Sarnovik", "Sarnovik M2", "Ostravelle"]),
    ("ataDownloadAndActivateFlowProduct",
     "ATA product (a prefix of Product) whose firmware is downloaded deferred, then activated.",
     ["Corvinthe"]),
    ("stagedFirmwareProducts",
     "The product whose update stages firmware for the next power cycle (whole-text match).",
     ["Morkaven"]),
    ("hardRebootProducts",
     "With hardRebootRevisions: the product that needs a hard reboot soon when no reset followed an update (contained, any case).",
     ["Galdemir"]),
    ("kelmPpidOnlyProducts",
     "Products of the Kelm customer whose update may write the PPID alone (whole text, any case).",
     ["Ilvestra", "Ilvestra M2"]),
    ("writeCacheExcludedProducts",
     "Products whose volatile write cache feature (06h) is refused (contained, any case).",
     ["Varnokel DP", "Tessimar DP", "Quorvane"]),
    ("vendorAdminFeatureProduct",
     "Product whose features EEh/EDh travel as vendor admin commands on the inbox NVMe driver (contained, any case).",
     ["Ostravelle"]),
    ("maxAddressNamespaceProducts",
     "Products that change capacity through namespace management, not the maximum address (contained, any case).",
     ["Telvorin", "Corvinthe"]),
    ("maxAddressSectorSizeProduct",
     "Product whose maximum address needs firmware 455 or newer on 4096-byte sectors (contained, any case).",
     ["Brannoquel"]),
    ("longMaxLbaTimeoutProduct",
     "Product that takes up to 600 seconds to set a new maximum LBA (contained, any case).",
     ["Quorvane"]),
    ("resetCrcExactProducts",
     "Products that take the CRC error reset, feature D5h (whole text, any case).",
     ["Varnokel", "Tessimar"]),
    ("resetCrcContainedProducts",
     "Product families that take the CRC error reset, feature D5h (contained, any case).",
     ["Pellistra", "Ilvestra", "Sarnovik"]),
]

CUSTOMER_LISTS = [
    ("alternateNameCustomer",
     "The customer whose SATA drives use the alternate SMART attribute names.",
     ["Hollix"]),
    ("nvmeNameCustomer",
     "The customer whose NVMe drives use their own vendor SMART attribute names.",
     ["Zervoth"]),
    ("nandReadCustomer",
     "With inFlightCounterFamily: the customer whose drives name attribute F8h NAND reads.",
     ["Ondrix"]),
    ("reversedTemperatureCustomer",
     "The customer whose SATA drives put the lowest temperature first in attribute BEh.",
     ["Quarn"]),
    ("reversedTemperaturePartnerCustomer",
     "With reversedTemperaturePartnerFamily: SATA drives whose BEh puts the lowest first.",
     ["Brevane"]),
    ("thermalThrottleCustomer",
     "Besides Kelm, the customer whose drives may switch thermal throttling off, feature D9h (exact).",
     ["Tavrix"]),
]

REVISION_LISTS = [
    ("ataDownloadOnlyFlowRevisions",
     "With ataDownloadOnlyFlowProducts: the revisions that take the download-only flow.",
     ["KV01A2B0", "KV01A2C0", "4KV1", "4KV2"]),
    ("ataDownloadAndActivateExcludedRevisions",
     "Revisions of ataDownloadAndActivateFlowProduct that keep the ordinary update.",
     ["CV10100", "CV10110", "CV10120", "CV10200", "CV10210",
      "CV11100", "CV11110", "CV11200", "CV12100", "CV12110"]),
    ("hardRebootRevisions",
     "With hardRebootProducts: the revisions that need a hard reboot soon after an update without reset (any case).",
     ["GD1A0114", "GD1A0120", "GD1A0126", "GD1B0210", "GD1B0216", "GD1B0222"]),
]
