// libFuzzer target over the summary of a service's error page: whatever a proxy or gateway
// answers, reading it ends without crashing, in a single line of at most 200 characters that
// depends only on the start of the page. Each input is read as it is and again repeated past
// the part that is read, so long pages (and a reading that is not linear) are met too.

#include "core/ServiceFailureText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vorn;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void checkSummary(const QString& page) {
    const std::optional<QString> shown = ServiceFailureText::htmlPageTitle(page);
    if (!shown)
        return;
    check(shown->size() <= 200);
    check(*shown == shown->simplified());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString page = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    checkSummary(page);
    if (page.isEmpty())
        return 0;
    const QString longPage = page.repeated(ServiceFailureText::scannedLength / page.size() + 1);
    checkSummary(longPage);
    check(ServiceFailureText::htmlPageTitle(longPage) ==
          ServiceFailureText::htmlPageTitle(
              QStringView(longPage).first(ServiceFailureText::scannedLength)));
    return 0;
}
