// frame_policy_probe (test-only): the real window over the program's document server for the
// document given as argument, whose page carries the text of BLV_TEST_UNESCAPED as markup (see
// unescaped_pages.h). A page of its own shows the document in a frame; once the frame reports
// ready, the window title reads "pages <n> markup <images>/<scripts> ran <count>", where count is
// how often the markup reached this page (it pushes onto window.__ran).
#include <cstdlib>

#include "probe_window.h"
#include "unescaped_pages.h"

using namespace blv::belvaro;

namespace {

// The document's address answers 404 until the core has opened it.
const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>waiting</title>
<script type="module">
window.__ran = [];
const frame = document.getElementById('doc');
while ((await fetch('/doc/d1')).status !== 200) await new Promise((r) => setTimeout(r, 200));
await new Promise((resolve) => {
  window.addEventListener('message', (m) => { if (m.source === frame.contentWindow && m.data && m.data.ovn === 'ready') resolve(); });
  frame.src = '/doc/d1?r=1';
});
const doc = frame.contentDocument;
const img = doc.querySelector('img[onerror]');
// A failed image is complete once its error is queued; a turn later its handler would have run.
await new Promise((r) => { const wait = () => setTimeout(img && !img.complete ? wait : r, 50); wait(); });
await new Promise((r) => setTimeout(r, 50));
document.title = `pages ${doc.documentElement.getAttribute('data-pages')} markup ${doc.querySelectorAll('img[onerror]').length}/${doc.scripts.length} ran ${window.__ran.length}`;
</script></head><body><iframe id="doc" style="width:900px;height:700px"></iframe></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  const char* unescaped = std::getenv("BLV_TEST_UNESCAPED");
  RunProbeWindow(argc, argv, "frame policy", "/frame-policy", kPage,
                 [raw = std::string(unescaped ? unescaped : "")](blv::WebHandler pages) {
                   return UnescapedIn(std::move(pages), raw);
                 });
}
