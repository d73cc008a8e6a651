// Keyword lists longer than core's 254-byte list fields, for the tests of
// the keyword splits: 30 author keywords (568 bytes joined by "; ", two of
// them with characters of two bytes) and 22 index keywords.
#pragma once

#include <string>
#include <vector>

namespace qbtest {

inline const std::vector<std::string> kThirtyKeywords = {
    "Ecosystem services", "Biodiversity", "Land uses", "Remote sensing", "Climate change adaptation",
    "Urban green infrastructures", "Habitat fragmentation", "Species models", "Carbon sequestration",
    "Soil organic carbon", "Water quality", "high-density storage systems", "Pollination",
    "Landscape connectivity", "Protected areas", "Invasive species", "Wetland restoration",
    "Nitrogen deposition", "Forest management", "Farming", "Ecological networks", "Spatial planning",
    "Ångström-scale imaging", "β-diversity", "Ecosystem payments", "Green roofs", "Flood regulation",
    "Citizen science programs", "Tradeoffs", "Natural capital"};

inline const std::vector<std::string> kTwentyTwoKeywords = {
    "ECOSYSTEM SERVICES", "LAND-USE", "BIODIVERSITY", "CONSERVATION", "MANAGEMENT", "VALUATION",
    "PATTERNS", "DYNAMICS", "CLIMATE-CHANGE", "FRAGMENTATION", "DIVERSITY", "PRODUCTIVITY",
    "FORESTS", "SOILS", "NITROGEN", "RESPONSES", "LANDSCAPE", "EXPRESSION",
    "INFLAMMATION", "HISTONE ACETYLATION", "SARS-COV-2", "OUTCOMES"};

}  // namespace qbtest
