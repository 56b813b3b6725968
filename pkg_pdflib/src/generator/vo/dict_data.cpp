/*
 * Resets every field of the dictionary to its default while carrying the template page handle
 * across the reset.
 */
#include "kj/pdflib/generator/vo/dict_data.hpp"

namespace kj {

void DictData::clear() {
  int keptTemplatePage = templatePageHandle;
  *this = DictData();
  templatePageHandle = keptTemplatePage;
}

}  // namespace kj
