#pragma once
// The application's look for the web UI's pages: the design-token sheet and the component sheet, as two <style>
// elements for a page's head. The build writes its source from the application's own definitions (jev-ui-sheet).

namespace jev::runtime {

const char* uiStyleSheet();

}  // namespace jev::runtime
