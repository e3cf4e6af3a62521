/*
 * Generates small PDFs, reads them through worker processes and compares the text or the error
 * message. Tests of plain results use the process-wide Extract. Tests that look at idle workers,
 * replace the worker's command line or end the workers build their own internal::Workers or call
 * ExtractWith, so they do not depend on workers left by other tests. Error messages are compared
 * as translated text, so the fixtures set the UI language, which is global, to German before a
 * test runs. The parameterised suites cover workers that end abnormally, the budget for decoded
 * content and the bound on CPU time.
 */
#include "pdftext/pdftext.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "fixture/fixture.h"
#include "i18n/i18n.h"
#include "pdftext/internal.h"

namespace blv::pdftext {
namespace {

using namespace std::chrono_literals;

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

TEST_F(ExtractTest, GivesEachPagesTextFollowedByALineBreak) {
  std::string pdf = fixture::PDF({{"Rechnung Nr. RE-2024/17", "vom 5. März 2024"},
                                   {"Zahlbetrag −1.234,50 €", "IBAN DE89 3704 0044 0532 0130 00"}});
  auto text = Extract(pdf);
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  std::size_t first = text->find("Rechnung Nr. RE-2024/17");
  std::size_t second = text->find("Zahlbetrag −1.234,50 €");
  // Both positions are checked before they are compared: npos is the largest size_t, so a missing
  // second line would still pass first < second.
  ASSERT_NE(first, std::string::npos) << *text;
  ASSERT_NE(second, std::string::npos) << *text;
  EXPECT_LT(first, second);
  EXPECT_NE(text->find("5. März 2024"), std::string::npos);
  EXPECT_NE(text->find("DE89 3704 0044 0532 0130 00"), std::string::npos);
  // The worker ends every page with a line break, the last one too, so the whole text ends with
  // one.
  EXPECT_EQ(text->back(), '\n');
}

TEST_F(ExtractTest, ReadsTheFirstThirtyPagesOnly) {
  fixture::Pages pages;
  // The x closes the number: a search for "Seite3" would also hit "Seite30", while "Seite1x" does
  // not match "Seite11x". 31 pages are one more than are read.
  for (int i = 1; i <= 31; ++i) pages.push_back({"Seite" + std::to_string(i) + "x"});
  auto text = Extract(fixture::PDF(pages));
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_NE(text->find("Seite1x"), std::string::npos);
  EXPECT_NE(text->find("Seite30x"), std::string::npos);
  EXPECT_EQ(text->find("Seite31x"), std::string::npos);
}

TEST_F(ExtractTest, PagesWithoutTextGiveNoWords) {
  auto text = Extract(fixture::PDF({{}, {}}));
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  // Layout characters may remain for a blank page; the search also gives npos for an empty text,
  // so both outcomes pass.
  EXPECT_EQ(text->find_first_not_of(" \n\f"), std::string::npos) << *text;
}

TEST_F(ExtractTest, APDFWithoutPagesIsAnError) {
  auto text = Extract(fixture::PDF({}));
  ASSERT_FALSE(text.has_value());
  // The message stands alone, without the "nicht lesbar" prefix, because the worker answered
  // properly and is not treated as broken.
  EXPECT_EQ(text.error().Message(), "PDF ohne Seiten");
}

TEST_F(ExtractTest, APDFTheExtractorRefusesGivesItsOwnError) {
  // The second input is empty: the request then carries a length of 0 and no PDF bytes, and the
  // worker must still answer with an error of its own.
  for (std::string bad : {std::string("%PDF-1.7\n\x01\x02 garbage \xFF\xFE"), std::string()}) {
    auto text = Extract(bad);
    ASSERT_FALSE(text.has_value());
    EXPECT_FALSE(text.error().Message().empty());
    // A prefix here would mean that the worker died or gave up instead of answering that the PDF
    // cannot be opened.
    EXPECT_EQ(text.error().Message().find("PDF-Text nicht lesbar"), std::string::npos) << text.error().Message();
  }
}

// One way for a worker to fail. The limits are time, memory and output in that order; an output of
// 0 is handed on as 0, not raised by the size of the answer's head.
struct AbnormalCase {
  const char* label;
  std::vector<std::string> argv;  // empty: the real worker
  platform::Limits limits;
  const char* message;  // nullptr: only the prefix is checked
};

// googletest finds this overload by argument-dependent lookup and prints the label instead of the
// bytes of the struct.
void PrintTo(const AbnormalCase& c, std::ostream* os) { *os << c.label; }

class AbnormalEnd : public ::testing::TestWithParam<AbnormalCase> {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

TEST_P(AbnormalEnd, BecomesTheUnreadableError) {
  const auto& c = GetParam();
  // The real worker's path is looked up while the test runs, not while the table of cases is built
  // during start-up.
  std::vector<std::string> argv = c.argv.empty() ? std::vector<std::string>{internal::WorkerPath()} : c.argv;
  // ExtractWith makes a fresh set of workers, so the failing one was never reused and the single
  // retry for reused workers does not hide its end.
  auto text = internal::ExtractWith(argv, fixture::PDF({{"Text"}}), c.limits);
  ASSERT_FALSE(text.has_value());
  if (c.message) {
    EXPECT_EQ(text.error().Message(), c.message);
  } else {
    EXPECT_TRUE(text.error().Message().starts_with("PDF-Text nicht lesbar: ")) << text.error().Message();
  }
}

// The escaped exception is a hand-made answer: a status byte, eight bytes of length, lowest first
// (octal 016 = 14), then the 14 characters of "std::bad_alloc". The output of yes read as a head
// claims an enormous length, so the answer never completes and the output limit ends it; the
// message names the caller's 100 bytes, though the head is allowed on top. A missing worker gets
// the prefix whether the start itself fails or the child ends at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, AbnormalEnd,
    ::testing::Values(
        AbnormalCase{"crash", {"/bin/sh", "-c", "kill -SEGV $$"}, {10s, 0, 0},
                     "PDF-Text nicht lesbar: killed by signal 11 (Segmentation fault)"},
        AbnormalCase{"time-out", {"/bin/sleep", "30"}, {200ms, 0, 0},
                     "PDF-Text nicht lesbar: time limit of 200 ms exceeded"},
        AbnormalCase{"escaped exception",
                     {"/bin/sh", "-c", R"(printf '\005\016\000\000\000\000\000\000\000std::bad_alloc')"},
                     {10s, 0, 0}, "PDF-Text nicht lesbar: std::bad_alloc"},
        AbnormalCase{"memory limit", {}, {10s, 16u << 20, 0}, nullptr},
        AbnormalCase{"output past the limit", {"/usr/bin/yes"}, {10s, 0, 100},
                     "PDF-Text nicht lesbar: more than 100 bytes of output"},
        AbnormalCase{"worker missing", {"/nonexistent/blv-pdftext"}, {10s, 0, 0}, nullptr}));

// PDFs with text, without text, without pages and broken, as the tests above use them.
std::vector<std::string> mixedPDFs() {
  // A readable PDF follows the one without pages and the broken one, so anything a failed reading
  // leaves behind in the worker would show in its text.
  return {fixture::PDF({{"Rechnung Nr. RE-2024/17"}, {"Zahlbetrag 1.234,50 €"}}),
          fixture::PDF({{}, {}}),
          fixture::PDF({}),
          std::string("%PDF-1.7\n\x01\x02 garbage \xFF\xFE"),
          fixture::PDF({{"IBAN DE89 3704 0044 0532 0130 00"}}),
          std::string()};
}

// Turns both kinds of result into one comparable string; the leading word keeps an error apart
// from a text with the same wording.
std::string outcome(const Result<std::string>& r) { return r ? "text: " + *r : "error: " + r.error().Message(); }

TEST_F(ExtractTest, OneWorkerReadsFileAfterFileAsOneProcessPerFileDoes) {
  internal::Workers workers({internal::WorkerPath()});
  std::vector<int> pids;
  for (const std::string& pdf : mixedPDFs()) {
    const auto limits = internal::LimitsFor(pdf.size());
    // The kept worker's result is held against that of a process started for this PDF alone,
    // errors included.
    EXPECT_EQ(outcome(workers.Extract(pdf, limits)),
              outcome(internal::ExtractWith({internal::WorkerPath()}, pdf, limits)));
    auto idle = workers.Idle();
    // A PDF that is refused or has no pages must not cost the worker its place: it answered
    // completely and stays idle.
    ASSERT_EQ(idle.size(), 1u);
    pids.push_back(idle.front());
  }
  // Every recorded pid equals the first, so no worker was quietly replaced. The cast matches the
  // signed type that count returns.
  EXPECT_EQ(std::ranges::count(pids, pids.front()), static_cast<long>(pids.size()));
}

TEST_F(ExtractTest, AWorkerKilledBetweenFilesIsReplacedAndTheNextFileReads) {
  internal::Workers workers({internal::WorkerPath()});
  std::string pdf = fixture::PDF({{"Rechnung Nr. RE-2024/17"}});
  ASSERT_TRUE(workers.Extract(pdf, internal::LimitsFor(pdf.size())));
  ASSERT_EQ(workers.Idle().size(), 1u);
  const int killed = workers.Idle().front();
  // The next call may notice the death when it takes the worker from the idle list, or only when
  // the exchange fails, which it then repeats once with a new worker. The test accepts either
  // path.
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  auto text = workers.Extract(pdf, internal::LimitsFor(pdf.size()));
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_NE(text->find("RE-2024/17"), std::string::npos);
  ASSERT_EQ(workers.Idle().size(), 1u);
  EXPECT_NE(workers.Idle().front(), killed);
}

// A first worker that fails in a given way, with the limits for that reading and the exact error
// expected from it.
struct FirstStartCase {
  const char* label;
  const char* first;  // what the first worker started does instead of reading
  platform::Limits limits;
  const char* message;
};

void PrintTo(const FirstStartCase& c, std::ostream* os) { *os << c.label; }

class AfterAnAbnormalEnd : public ::testing::TestWithParam<FirstStartCase> {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

// The first start of the worker misbehaves, every later one runs the real worker.
TEST_P(AfterAnAbnormalEnd, TheNextFileGetsANewWorker) {
  const auto& c = GetParam();
  // The process id in the name keeps test processes running at the same time from sharing the
  // flag.
  const std::filesystem::path flag =
      std::filesystem::temp_directory_path() / ("blv-pdftext-started-" + std::to_string(::getpid()));
  // A flag left by an earlier run would make the very first start run the real worker, and nothing
  // would fail.
  std::filesystem::remove(flag);
  // With sh -c, the arguments after the script become $0 and $1: the flag's path and the real
  // worker's. The first start finds no flag, creates it and misbehaves; later ones find it and
  // exec the worker, which takes over the shell's process and pipes.
  internal::Workers workers({"/bin/sh", "-c",
                             std::string(R"(if [ -e "$0" ]; then exec "$1"; fi; : > "$0"; )") + c.first,
                             flag.string(), internal::WorkerPath()});
  std::string pdf = fixture::PDF({{"Rechnung Nr. RE-2024/17"}});
  auto first = workers.Extract(pdf, c.limits);
  // The flag exists by now, so a retry would succeed. The call fails all the same, as only a
  // worker taken from the idle list gets a successor.
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().Message(), c.message);
  EXPECT_TRUE(workers.Idle().empty());
  auto next = workers.Extract(pdf, internal::LimitsFor(pdf.size()));
  std::filesystem::remove(flag);
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  EXPECT_NE(next->find("RE-2024/17"), std::string::npos);
  EXPECT_EQ(workers.Idle().size(), 1u);
}

// The exec makes sleep the worker process itself rather than a child of the shell.
INSTANTIATE_TEST_SUITE_P(
    Cases, AfterAnAbnormalEnd,
    ::testing::Values(FirstStartCase{"crash", "kill -SEGV $$", {10s, 0, 0},
                                     "PDF-Text nicht lesbar: killed by signal 11 (Segmentation fault)"},
                      FirstStartCase{"time-out", "exec sleep 30", {300ms, 0, 0},
                                     "PDF-Text nicht lesbar: time limit of 300 ms exceeded"}));

// Built from the constant, so the expected message follows a changed budget; the shift by 20 turns
// bytes into MiB.
std::string contentSpent() {
  return "PDF-Text nicht lesbar: more than " + std::to_string(internal::kContentMax >> 20) +
         " MiB of decoded page content";
}

// The decoded size is about pages × draws × formBytes, as draws counts per page; the pages' own
// contents come on top.
struct ContentCase {
  const char* label;
  int pages, draws;
  std::size_t formBytes;
  bool read;  // else stopped by the content budget
};

void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.label; }

class DecodedContent : public ::testing::TestWithParam<ContentCase> {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

// A form drawn again is decoded again, so a few KiB of PDF can ask for gigabytes of content.
TEST_P(DecodedContent, IsBoundedPerPDF) {
  const auto& c = GetParam();
  const std::string pdf = fixture::RepeatedFormPDF(c.pages, c.draws, c.formBytes);
  // Keeps the file itself small, so that only the repeated decoding can exceed the budget.
  ASSERT_LT(pdf.size(), 200u << 10);
  auto text = Extract(pdf);
  if (c.read) {
    ASSERT_TRUE(text.has_value()) << text.error().Message();
    // The forms hold blank content, so a PDF that is read through still yields no words.
    EXPECT_EQ(text->find_first_not_of(" \n\f"), std::string::npos) << *text;
  } else {
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().Message(), contentSpent());
  }
}

// An eighth of the budget. Blank content up to the whole budget costs well under the work bound's
// CPU time, so the budget alone decides these cases.
constexpr std::size_t kEighth = internal::kContentMax / 8;

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodedContent,
    ::testing::Values(ContentCase{"30 pages drawing a 16 MiB form 200 times each", 30, 200, 16u << 20, false},
                      ContentCase{"one form of more than the budget drawn once", 1, 1, internal::kContentMax + 1, false},
                      ContentCase{"8 draws of a form of an eighth of the budget over two pages, with their contents",
                                  2, 4, kEighth, false},
                      ContentCase{"7 draws of a form of an eighth of the budget on one page", 1, 7, kEighth, true},
                      ContentCase{"many small draws", 30, 200, 4u << 10, true}));

// The name becomes part of the test's name, where googletest takes only letters, digits and
// underscores; the label is free text. The PDF is made by a function so that it is built only when
// its test runs.
struct WorkCase {
  const char* name;
  const char* label;
  std::function<std::string()> make;
  bool timed = true;  // stopped by the CPU time bound, else by the decoded-content budget
};

void PrintTo(const WorkCase& c, std::ostream* os) { *os << c.label; }

class ReadingWork : public ::testing::TestWithParam<WorkCase> {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

// Each PDF is small and asks for minutes of poppler's work, most of it where the decoded-content
// budget does not see it; its reading stops at a bound of its work, well before the worker's time
// limit, and the worker that stopped is not kept.
TEST_P(ReadingWork, StopsAtTheBoundAndEndsTheWorker) {
  const std::string pdf = GetParam().make();
  ASSERT_LT(pdf.size(), 1u << 20);
  internal::Workers workers({internal::WorkerPath()});
  auto text = workers.Extract(pdf, internal::LimitsFor(pdf.size()));
  ASSERT_FALSE(text.has_value());
  // The exact wording tells which bound stopped the reading: the worker's own time limit would be
  // reported as "time limit of ... exceeded" instead.
  EXPECT_EQ(text.error().Message(),
            GetParam().timed ? "PDF-Text nicht lesbar: more than " + std::to_string(internal::kWorkMax.count()) +
                                   " ms of CPU time to read the pages"
                             : contentSpent());
  // The worker did answer, but with a status that ends it, so it is not put back and the next PDF
  // starts another.
  EXPECT_TRUE(workers.Idle().empty());
  const std::string sound = fixture::PDF({{"Rechnung Nr. RE-2024/17"}});
  auto next = workers.Extract(sound, internal::LimitsFor(sound.size()));
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  EXPECT_NE(next->find("RE-2024/17"), std::string::npos);
}

// The last case alone expects the content budget: font files count towards it, and one of 256 MiB
// exceeds it by itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingWork,
    ::testing::Values(
        WorkCase{"TextForm", "a 16 MiB form of text lines drawn 200 times", [] { return fixture::RepeatedTextFormPDF(1, 200, 16u << 20); }},
        WorkCase{"TextFormOn30Pages", "the same on 30 pages", [] { return fixture::RepeatedTextFormPDF(30, 200, 16u << 20); }},
        WorkCase{"NestedForms", "forms nested three deep, each drawing the next 200 times", [] { return fixture::NestedFormsPDF(200); }},
        WorkCase{"SoftMask", "a soft mask of a 16 MiB group set 400 times", [] { return fixture::RepeatedSoftMaskPDF(400, 16u << 20); }},
        WorkCase{"SharedAppearance", "200 widgets sharing a 16 MiB appearance of text lines",
                 [] { return fixture::SharedAppearancePDF(200, 16u << 20); }},
        WorkCase{"HeavyFont", "a form drawn 200 times with a 256 MiB font file", [] { return fixture::HeavyFontPDF(200, 256u << 20); }, false}),
    [](const ::testing::TestParamInfo<WorkCase>& info) { return std::string(info.param.name); });

TEST_F(ExtractTest, TextIsTheSameWithAndWithoutAnOutputIntent) {
  fixture::Pages pages;
  for (int i = 1; i <= 3; ++i) {
    pages.push_back({"Rechnung Nr. RE-2024/17 Seite " + std::to_string(i), "Zahlbetrag 1.234,50 €",
                     "IBAN DE89 3704 0044 0532 0130 00"});
  }
  auto plain = Extract(fixture::PDF(pages));
  auto intent = Extract(fixture::PDFWithOutputIntent(pages));
  ASSERT_TRUE(plain.has_value()) << plain.error().Message();
  ASSERT_TRUE(intent.has_value()) << intent.error().Message();
  // Makes sure the last page was read, so that the comparison below cannot pass on two empty
  // texts.
  EXPECT_NE(plain->find("Seite 3"), std::string::npos) << *plain;
  EXPECT_EQ(*intent, *plain);
}

TEST_F(ExtractTest, EndingTheWorkersWaitsForThem) {
  internal::Workers workers({internal::WorkerPath()});
  const std::string pdf = fixture::PDF({{"Rechnung Nr. RE-2024/17"}});
  ASSERT_TRUE(workers.Extract(pdf, internal::LimitsFor(pdf.size())));
  ASSERT_EQ(workers.Idle().size(), 1u);
  // The pid is taken beforehand, as ending the workers empties the idle list.
  const int pid = workers.Idle().front();
  workers.End();
  EXPECT_TRUE(workers.Idle().empty());
  // Gone, not a zombie: a zombie still answers the null signal.
  EXPECT_EQ(::kill(pid, 0), -1);
  // kill also returns -1 for a process that exists but may not be signalled (EPERM); only ESRCH
  // shows that it is gone.
  EXPECT_EQ(errno, ESRCH);
  // A caller after the end is still served, by a worker that is not kept.
  auto text = workers.Extract(pdf, internal::LimitsFor(pdf.size()));
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_NE(text->find("RE-2024/17"), std::string::npos);
  EXPECT_TRUE(workers.Idle().empty());
}

// A program ends its workers as it ends; a caller after that gets an error, not a crash. Runs in a
// child process, as ending the workers is for good.
TEST_F(ExtractTest, AfterTheWorkersEndedExtractFailsWithATranslatedError) {
  // Both messages are compared after the switch to English, so the German one must have been fixed
  // when its error was made. _Exit leaves without running exit handlers, and the language change
  // stays in the child.
  EXPECT_EXIT(
      {
        EndWorkers();
        const std::string pdf = fixture::PDF({{"Rechnung Nr. RE-2024/17"}});
        auto de = Extract(pdf);
        i18n::SetUI("en");
        auto en = Extract(pdf);
        const bool ok = !de && de.error().Message() == "Die PDF-Textauslese ist beendet" && !en &&
                        en.error().Message() == "PDF text reading has ended";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ExtractTest, TheUnreadableErrorIsTranslated) {
  i18n::SetUI("en");
  auto text = internal::ExtractWith({"/bin/sh", "-c", "kill -SEGV $$"}, "%PDF", {10s, 0, 0});
  // Set back before the first assertion that can return early. The error keeps the language in
  // which it was made, so the check below still sees the English text.
  i18n::SetUI("de");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().Message().find("nicht lesbar"), std::string::npos) << text.error().Message();
}

}  // namespace
}  // namespace blv::pdftext
