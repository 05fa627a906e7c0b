/*
 * Holds the fixed text of every product code name and customer name as inline constexpr character
 * arrays, and gathers them into two std::array tables of string_view: ProductCodeNames with 131
 * entries and brand::otherCustomerNames with 20. Because the variables are inline, each name has
 * one definition shared by every translation unit that includes the header. The tables only view
 * these arrays and own no storage of their own. The arrays have static storage, so the views stay
 * valid for the whole run of the program.
 */
#pragma once

// Invented names of the maker's products and customers. They are fictional and name
// no real company or product; every table that stores or compares a product code
// name or a customer name takes it from here, never from a copy of its own.

#include <array>
#include <string_view>

namespace qvk::constants {

// Product code names. A family name followed by " DP" (dual port), " M2" or
// " Refresh" names a variant of that family, so a substring test on the family
// name also selects its variants.
inline constexpr char PRODUCT_VARNOKEL[] = "Varnokel";
// Each variant keeps the family name at its start, so a prefix test on the family also selects it.
// sizeof on any of these arrays counts the terminating null: 12 for the 11 characters of "Varnokel
// DP".
inline constexpr char PRODUCT_VARNOKEL_DP[] = "Varnokel DP";
inline constexpr char PRODUCT_VARNOKEL_M2[] = "Varnokel M2";
inline constexpr char PRODUCT_VARNOKEL_REFRESH[] = "Varnokel Refresh";
// From here to the Selvarin family the same four entries repeat for each family, in the order
// base, DP, M2, Refresh. ProductCodeNames lists them in that same order.
inline constexpr char PRODUCT_TESSIMAR[] = "Tessimar";
inline constexpr char PRODUCT_TESSIMAR_DP[] = "Tessimar DP";
inline constexpr char PRODUCT_TESSIMAR_M2[] = "Tessimar M2";
inline constexpr char PRODUCT_TESSIMAR_REFRESH[] = "Tessimar Refresh";
inline constexpr char PRODUCT_QUORVANE[] = "Quorvane";
inline constexpr char PRODUCT_QUORVANE_DP[] = "Quorvane DP";
inline constexpr char PRODUCT_QUORVANE_M2[] = "Quorvane M2";
inline constexpr char PRODUCT_QUORVANE_REFRESH[] = "Quorvane Refresh";
inline constexpr char PRODUCT_ILVESTRA[] = "Ilvestra";
inline constexpr char PRODUCT_ILVESTRA_DP[] = "Ilvestra DP";
inline constexpr char PRODUCT_ILVESTRA_M2[] = "Ilvestra M2";
inline constexpr char PRODUCT_ILVESTRA_REFRESH[] = "Ilvestra Refresh";
// BrandTexts.h points ENDURANCE_GENERATION_NAME at this array itself. Changing the text here
// therefore changes both the endurance analyzer's gate and its refusal message.
inline constexpr char PRODUCT_MORKAVEN[] = "Morkaven";
inline constexpr char PRODUCT_MORKAVEN_DP[] = "Morkaven DP";
inline constexpr char PRODUCT_MORKAVEN_M2[] = "Morkaven M2";
inline constexpr char PRODUCT_MORKAVEN_REFRESH[] = "Morkaven Refresh";
inline constexpr char PRODUCT_PELLISTRA[] = "Pellistra";
inline constexpr char PRODUCT_PELLISTRA_DP[] = "Pellistra DP";
inline constexpr char PRODUCT_PELLISTRA_M2[] = "Pellistra M2";
inline constexpr char PRODUCT_PELLISTRA_REFRESH[] = "Pellistra Refresh";
inline constexpr char PRODUCT_SARNOVIK[] = "Sarnovik";
inline constexpr char PRODUCT_SARNOVIK_DP[] = "Sarnovik DP";
inline constexpr char PRODUCT_SARNOVIK_M2[] = "Sarnovik M2";
inline constexpr char PRODUCT_SARNOVIK_REFRESH[] = "Sarnovik Refresh";
inline constexpr char PRODUCT_TELVORIN[] = "Telvorin";
inline constexpr char PRODUCT_TELVORIN_DP[] = "Telvorin DP";
inline constexpr char PRODUCT_TELVORIN_M2[] = "Telvorin M2";
inline constexpr char PRODUCT_TELVORIN_REFRESH[] = "Telvorin Refresh";
inline constexpr char PRODUCT_AMBRELISK[] = "Ambrelisk";
inline constexpr char PRODUCT_AMBRELISK_DP[] = "Ambrelisk DP";
inline constexpr char PRODUCT_AMBRELISK_M2[] = "Ambrelisk M2";
inline constexpr char PRODUCT_AMBRELISK_REFRESH[] = "Ambrelisk Refresh";
inline constexpr char PRODUCT_CORVINTHE[] = "Corvinthe";
inline constexpr char PRODUCT_CORVINTHE_DP[] = "Corvinthe DP";
inline constexpr char PRODUCT_CORVINTHE_M2[] = "Corvinthe M2";
inline constexpr char PRODUCT_CORVINTHE_REFRESH[] = "Corvinthe Refresh";
inline constexpr char PRODUCT_DASTREVAL[] = "Dastreval";
inline constexpr char PRODUCT_DASTREVAL_DP[] = "Dastreval DP";
inline constexpr char PRODUCT_DASTREVAL_M2[] = "Dastreval M2";
inline constexpr char PRODUCT_DASTREVAL_REFRESH[] = "Dastreval Refresh";
inline constexpr char PRODUCT_ELVAQUIN[] = "Elvaquin";
inline constexpr char PRODUCT_ELVAQUIN_DP[] = "Elvaquin DP";
inline constexpr char PRODUCT_ELVAQUIN_M2[] = "Elvaquin M2";
inline constexpr char PRODUCT_ELVAQUIN_REFRESH[] = "Elvaquin Refresh";
inline constexpr char PRODUCT_FERONTHE[] = "Feronthe";
inline constexpr char PRODUCT_FERONTHE_DP[] = "Feronthe DP";
inline constexpr char PRODUCT_FERONTHE_M2[] = "Feronthe M2";
inline constexpr char PRODUCT_FERONTHE_REFRESH[] = "Feronthe Refresh";
inline constexpr char PRODUCT_GALDEMIR[] = "Galdemir";
inline constexpr char PRODUCT_GALDEMIR_DP[] = "Galdemir DP";
inline constexpr char PRODUCT_GALDEMIR_M2[] = "Galdemir M2";
inline constexpr char PRODUCT_GALDEMIR_REFRESH[] = "Galdemir Refresh";
inline constexpr char PRODUCT_HARVESQUE[] = "Harvesque";
inline constexpr char PRODUCT_HARVESQUE_DP[] = "Harvesque DP";
inline constexpr char PRODUCT_HARVESQUE_M2[] = "Harvesque M2";
inline constexpr char PRODUCT_HARVESQUE_REFRESH[] = "Harvesque Refresh";
inline constexpr char PRODUCT_ISTRELON[] = "Istrelon";
inline constexpr char PRODUCT_ISTRELON_DP[] = "Istrelon DP";
inline constexpr char PRODUCT_ISTRELON_M2[] = "Istrelon M2";
inline constexpr char PRODUCT_ISTRELON_REFRESH[] = "Istrelon Refresh";
inline constexpr char PRODUCT_JORVANEL[] = "Jorvanel";
inline constexpr char PRODUCT_JORVANEL_DP[] = "Jorvanel DP";
inline constexpr char PRODUCT_JORVANEL_M2[] = "Jorvanel M2";
inline constexpr char PRODUCT_JORVANEL_REFRESH[] = "Jorvanel Refresh";
inline constexpr char PRODUCT_KALVESTIN[] = "Kalvestin";
inline constexpr char PRODUCT_KALVESTIN_DP[] = "Kalvestin DP";
inline constexpr char PRODUCT_KALVESTIN_M2[] = "Kalvestin M2";
inline constexpr char PRODUCT_KALVESTIN_REFRESH[] = "Kalvestin Refresh";
inline constexpr char PRODUCT_LUNARISK[] = "Lunarisk";
inline constexpr char PRODUCT_LUNARISK_DP[] = "Lunarisk DP";
inline constexpr char PRODUCT_LUNARISK_M2[] = "Lunarisk M2";
inline constexpr char PRODUCT_LUNARISK_REFRESH[] = "Lunarisk Refresh";
inline constexpr char PRODUCT_MARVESSA[] = "Marvessa";
inline constexpr char PRODUCT_MARVESSA_DP[] = "Marvessa DP";
inline constexpr char PRODUCT_MARVESSA_M2[] = "Marvessa M2";
inline constexpr char PRODUCT_MARVESSA_REFRESH[] = "Marvessa Refresh";
inline constexpr char PRODUCT_NOLVETHRA[] = "Nolvethra";
inline constexpr char PRODUCT_NOLVETHRA_DP[] = "Nolvethra DP";
inline constexpr char PRODUCT_NOLVETHRA_M2[] = "Nolvethra M2";
inline constexpr char PRODUCT_NOLVETHRA_REFRESH[] = "Nolvethra Refresh";
inline constexpr char PRODUCT_ORSAVINTH[] = "Orsavinth";
inline constexpr char PRODUCT_ORSAVINTH_DP[] = "Orsavinth DP";
inline constexpr char PRODUCT_ORSAVINTH_M2[] = "Orsavinth M2";
inline constexpr char PRODUCT_ORSAVINTH_REFRESH[] = "Orsavinth Refresh";
inline constexpr char PRODUCT_PYRELUND[] = "Pyrelund";
inline constexpr char PRODUCT_PYRELUND_DP[] = "Pyrelund DP";
inline constexpr char PRODUCT_PYRELUND_M2[] = "Pyrelund M2";
inline constexpr char PRODUCT_PYRELUND_REFRESH[] = "Pyrelund Refresh";
inline constexpr char PRODUCT_QUILLARNE[] = "Quillarne";
inline constexpr char PRODUCT_QUILLARNE_DP[] = "Quillarne DP";
inline constexpr char PRODUCT_QUILLARNE_M2[] = "Quillarne M2";
inline constexpr char PRODUCT_QUILLARNE_REFRESH[] = "Quillarne Refresh";
inline constexpr char PRODUCT_ROSTAVEL[] = "Rostavel";
inline constexpr char PRODUCT_ROSTAVEL_DP[] = "Rostavel DP";
inline constexpr char PRODUCT_ROSTAVEL_M2[] = "Rostavel M2";
inline constexpr char PRODUCT_ROSTAVEL_REFRESH[] = "Rostavel Refresh";
inline constexpr char PRODUCT_SELVARIN[] = "Selvarin";
inline constexpr char PRODUCT_SELVARIN_DP[] = "Selvarin DP";
inline constexpr char PRODUCT_SELVARIN_M2[] = "Selvarin M2";
inline constexpr char PRODUCT_SELVARIN_REFRESH[] = "Selvarin Refresh";
// The families from here on have no " DP", " M2" or " Refresh" entries. Their variants, where any
// are listed, come after Brannoquel and are spelled another way.
inline constexpr char PRODUCT_TORNAVESK[] = "Tornavesk";
inline constexpr char PRODUCT_ULVARESK[] = "Ulvaresk";
inline constexpr char PRODUCT_VESTRIONE[] = "Vestrione";
inline constexpr char PRODUCT_WYNDAREL[] = "Wyndarel";
inline constexpr char PRODUCT_XELVARINE[] = "Xelvarine";
inline constexpr char PRODUCT_YARROWISK[] = "Yarrowisk";
inline constexpr char PRODUCT_ZENTRAVEL[] = "Zentravel";
inline constexpr char PRODUCT_CESTERVAL[] = "Cesterval";
inline constexpr char PRODUCT_DROVANTHE[] = "Drovanthe";
inline constexpr char PRODUCT_ESMEROLK[] = "Esmerolk";
inline constexpr char PRODUCT_FENWARISK[] = "Fenwarisk";
inline constexpr char PRODUCT_GLIMMERAK[] = "Glimmerak";
inline constexpr char PRODUCT_HESTRAVON[] = "Hestravon";
inline constexpr char PRODUCT_IRVANTHE[] = "Irvanthe";
inline constexpr char PRODUCT_BRANNOQUEL[] = "Brannoquel";
// A numbered generation joins the family name with a space and a digit, so a substring test on
// "Tornavesk" selects "Tornavesk 2" as well.
inline constexpr char PRODUCT_TORNAVESK_2[] = "Tornavesk 2";
inline constexpr char PRODUCT_VESTRIONE_2[] = "Vestrione 2";
inline constexpr char PRODUCT_ZENTRAVEL_3[] = "Zentravel 3";
inline constexpr char PRODUCT_WYNDAREL_2[] = "Wyndarel 2";
// From here the variant tag is joined with an underscore instead of a space. A test for the suffix
// " M2" or " DP" therefore misses "Hestravon_M2" and "Drovanthe_DP", while a substring test on the
// family name still selects them.
inline constexpr char PRODUCT_ULVARESK_X8[] = "Ulvaresk_X8";
inline constexpr char PRODUCT_XELVARINE_E1S[] = "Xelvarine_E1S";
inline constexpr char PRODUCT_YARROWISK_AIC[] = "Yarrowisk_AIC";
inline constexpr char PRODUCT_CESTERVAL_U2[] = "Cesterval_U2";
inline constexpr char PRODUCT_HESTRAVON_M2[] = "Hestravon_M2";
inline constexpr char PRODUCT_DROVANTHE_DP[] = "Drovanthe_DP";
inline constexpr char PRODUCT_GLIMMERAK_LP[] = "Glimmerak_LP";
// ProductCodeNames below has to list each of these names, and its declared size of 131 has to
// match the count. More initializers than the size fail to compile, and fewer leave
// default-constructed empty views at its end.
inline constexpr char PRODUCT_ESMEROLK_HC[] = "Esmerolk_HC";

// The customers of the maker besides the four fixed names of the customer table.
// Two of them differ only in letter case: they are separate customers.
inline constexpr char CUSTOMER_TAVRIX[] = "Tavrix";
// Oskelo is the second entry of otherCustomerNames. With the four fixed names ahead of it, it is
// the sixth name of the customer table, and Tavrix above is the fifth.
inline constexpr char CUSTOMER_OSKELO[] = "Oskelo";
inline constexpr char CUSTOMER_BREVANE[] = "Brevane";
inline constexpr char CUSTOMER_QUARN[] = "Quarn";
inline constexpr char CUSTOMER_HOLLIX[] = "Hollix";
// Because these two differ only in letter case, any comparison of customer names has to be
// case-sensitive to keep them apart; a case-folding match would treat them as one customer.
inline constexpr char CUSTOMER_HOLLIX_UPPER[] = "HOLLIX";
inline constexpr char CUSTOMER_MENTRAV[] = "Mentrav";
inline constexpr char CUSTOMER_ZERVOTH[] = "Zervoth";
inline constexpr char CUSTOMER_ONDRIX[] = "Ondrix";
inline constexpr char CUSTOMER_FELVASK[] = "Felvask";
inline constexpr char CUSTOMER_ULMARQ[] = "Ulmarq";
inline constexpr char CUSTOMER_DESSRA[] = "Dessra";
inline constexpr char CUSTOMER_YVORN[] = "Yvorn";
inline constexpr char CUSTOMER_KESTLO[] = "Kestlo";
inline constexpr char CUSTOMER_PENDRAX[] = "Pendrax";
inline constexpr char CUSTOMER_GLENVAQ[] = "Glenvaq";
inline constexpr char CUSTOMER_TREVQUIL[] = "Trevquil";
inline constexpr char CUSTOMER_AMSOLDT[] = "Amsoldt";
inline constexpr char CUSTOMER_OV[] = "Ov";
// Sarquil closes otherCustomerNames, whose declared size of 20 matches the 20 customers declared
// here. A customer appended at the end keeps every earlier one at its position in the customer
// table, while an insertion moves every later name.
inline constexpr char CUSTOMER_SARQUIL[] = "Sarquil";

// Host of the namespace URI in the head of the esxcli XML output
// ("http://" + host + "/Products/ESX/5.0/esxcli/").
inline constexpr char ESXCLI_NAMESPACE_HOST[] = "www.hypervisor-shell.example";

// Every product code name of the maker's drives.
inline constexpr std::array<std::string_view, 131> ProductCodeNames{
    PRODUCT_VARNOKEL,
    PRODUCT_VARNOKEL_DP,
    PRODUCT_VARNOKEL_M2,
    PRODUCT_VARNOKEL_REFRESH,
    PRODUCT_TESSIMAR,
    PRODUCT_TESSIMAR_DP,
    PRODUCT_TESSIMAR_M2,
    PRODUCT_TESSIMAR_REFRESH,
    PRODUCT_QUORVANE,
    PRODUCT_QUORVANE_DP,
    PRODUCT_QUORVANE_M2,
    PRODUCT_QUORVANE_REFRESH,
    PRODUCT_ILVESTRA,
    PRODUCT_ILVESTRA_DP,
    PRODUCT_ILVESTRA_M2,
    PRODUCT_ILVESTRA_REFRESH,
    PRODUCT_MORKAVEN,
    PRODUCT_MORKAVEN_DP,
    PRODUCT_MORKAVEN_M2,
    PRODUCT_MORKAVEN_REFRESH,
    PRODUCT_PELLISTRA,
    PRODUCT_PELLISTRA_DP,
    PRODUCT_PELLISTRA_M2,
    PRODUCT_PELLISTRA_REFRESH,
    PRODUCT_SARNOVIK,
    PRODUCT_SARNOVIK_DP,
    PRODUCT_SARNOVIK_M2,
    PRODUCT_SARNOVIK_REFRESH,
    PRODUCT_TELVORIN,
    PRODUCT_TELVORIN_DP,
    PRODUCT_TELVORIN_M2,
    PRODUCT_TELVORIN_REFRESH,
    PRODUCT_AMBRELISK,
    PRODUCT_AMBRELISK_DP,
    PRODUCT_AMBRELISK_M2,
    PRODUCT_AMBRELISK_REFRESH,
    PRODUCT_CORVINTHE,
    PRODUCT_CORVINTHE_DP,
    PRODUCT_CORVINTHE_M2,
    PRODUCT_CORVINTHE_REFRESH,
    PRODUCT_DASTREVAL,
    PRODUCT_DASTREVAL_DP,
    PRODUCT_DASTREVAL_M2,
    PRODUCT_DASTREVAL_REFRESH,
    PRODUCT_ELVAQUIN,
    PRODUCT_ELVAQUIN_DP,
    PRODUCT_ELVAQUIN_M2,
    PRODUCT_ELVAQUIN_REFRESH,
    PRODUCT_FERONTHE,
    PRODUCT_FERONTHE_DP,
    PRODUCT_FERONTHE_M2,
    PRODUCT_FERONTHE_REFRESH,
    PRODUCT_GALDEMIR,
    PRODUCT_GALDEMIR_DP,
    PRODUCT_GALDEMIR_M2,
    PRODUCT_GALDEMIR_REFRESH,
    PRODUCT_HARVESQUE,
    PRODUCT_HARVESQUE_DP,
    PRODUCT_HARVESQUE_M2,
    PRODUCT_HARVESQUE_REFRESH,
    PRODUCT_ISTRELON,
    PRODUCT_ISTRELON_DP,
    PRODUCT_ISTRELON_M2,
    PRODUCT_ISTRELON_REFRESH,
    PRODUCT_JORVANEL,
    PRODUCT_JORVANEL_DP,
    PRODUCT_JORVANEL_M2,
    PRODUCT_JORVANEL_REFRESH,
    PRODUCT_KALVESTIN,
    PRODUCT_KALVESTIN_DP,
    PRODUCT_KALVESTIN_M2,
    PRODUCT_KALVESTIN_REFRESH,
    PRODUCT_LUNARISK,
    PRODUCT_LUNARISK_DP,
    PRODUCT_LUNARISK_M2,
    PRODUCT_LUNARISK_REFRESH,
    PRODUCT_MARVESSA,
    PRODUCT_MARVESSA_DP,
    PRODUCT_MARVESSA_M2,
    PRODUCT_MARVESSA_REFRESH,
    PRODUCT_NOLVETHRA,
    PRODUCT_NOLVETHRA_DP,
    PRODUCT_NOLVETHRA_M2,
    PRODUCT_NOLVETHRA_REFRESH,
    PRODUCT_ORSAVINTH,
    PRODUCT_ORSAVINTH_DP,
    PRODUCT_ORSAVINTH_M2,
    PRODUCT_ORSAVINTH_REFRESH,
    PRODUCT_PYRELUND,
    PRODUCT_PYRELUND_DP,
    PRODUCT_PYRELUND_M2,
    PRODUCT_PYRELUND_REFRESH,
    PRODUCT_QUILLARNE,
    PRODUCT_QUILLARNE_DP,
    PRODUCT_QUILLARNE_M2,
    PRODUCT_QUILLARNE_REFRESH,
    PRODUCT_ROSTAVEL,
    PRODUCT_ROSTAVEL_DP,
    PRODUCT_ROSTAVEL_M2,
    PRODUCT_ROSTAVEL_REFRESH,
    PRODUCT_SELVARIN,
    PRODUCT_SELVARIN_DP,
    PRODUCT_SELVARIN_M2,
    PRODUCT_SELVARIN_REFRESH,
    PRODUCT_TORNAVESK,
    PRODUCT_ULVARESK,
    PRODUCT_VESTRIONE,
    PRODUCT_WYNDAREL,
    PRODUCT_XELVARINE,
    PRODUCT_YARROWISK,
    PRODUCT_ZENTRAVEL,
    PRODUCT_CESTERVAL,
    PRODUCT_DROVANTHE,
    PRODUCT_ESMEROLK,
    PRODUCT_FENWARISK,
    PRODUCT_GLIMMERAK,
    PRODUCT_HESTRAVON,
    PRODUCT_IRVANTHE,
    PRODUCT_BRANNOQUEL,
    PRODUCT_TORNAVESK_2,
    PRODUCT_VESTRIONE_2,
    PRODUCT_ZENTRAVEL_3,
    PRODUCT_WYNDAREL_2,
    PRODUCT_ULVARESK_X8,
    PRODUCT_XELVARINE_E1S,
    PRODUCT_YARROWISK_AIC,
    PRODUCT_CESTERVAL_U2,
    PRODUCT_HESTRAVON_M2,
    PRODUCT_DROVANTHE_DP,
    PRODUCT_GLIMMERAK_LP,
    PRODUCT_ESMEROLK_HC,
};

namespace brand {

// The customer table is these names after the four fixed ones (ProductConstants.h).
inline constexpr std::array<std::string_view, 20> otherCustomerNames{
    CUSTOMER_TAVRIX,
    CUSTOMER_OSKELO,
    CUSTOMER_BREVANE,
    CUSTOMER_QUARN,
    CUSTOMER_HOLLIX,
    CUSTOMER_HOLLIX_UPPER,
    CUSTOMER_MENTRAV,
    CUSTOMER_ZERVOTH,
    CUSTOMER_ONDRIX,
    CUSTOMER_FELVASK,
    CUSTOMER_ULMARQ,
    CUSTOMER_DESSRA,
    CUSTOMER_YVORN,
    CUSTOMER_KESTLO,
    CUSTOMER_PENDRAX,
    CUSTOMER_GLENVAQ,
    CUSTOMER_TREVQUIL,
    CUSTOMER_AMSOLDT,
    CUSTOMER_OV,
    CUSTOMER_SARQUIL,
};

} // namespace brand

} // namespace qvk::constants
