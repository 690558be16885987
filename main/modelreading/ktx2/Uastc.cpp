#include "modelreading/ktx2/Uastc.h"

namespace kestrava::ktx2 {

void initialiseUastcTables() {}

bool decodeUastcBlock(const uint8_t[16], uint8_t[16][4]) { return false; }

}  // namespace kestrava::ktx2
