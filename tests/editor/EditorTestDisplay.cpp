// Before any test runs, the window-manager atoms JUCE's windows need are created on
// the display (see createWindowManagerAtoms).

#include "support/EditorWindowRig.h"

namespace
{
const bool windowManagerAtoms = (merw::test::createWindowManagerAtoms(), true);
} // namespace
