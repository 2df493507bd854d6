#include "run/join_run.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "joining/line_joining.h"
#include "platform/latin1.h"
#include "platform/text_buffer.h"
#include "run/separator_setting.h"

namespace brenvolisca {
namespace {

// Joins the text as the read brings it in, and finds meanwhile whether
// Latin-1 carries the result, each piece while it is fresh in the caches:
// a large text is then joined little after its last byte has come.
class JoinAsItComes final : public TextArrival {
 public:
  explicit JoinAsItComes(std::string_view separator)
      : separator_(separator), join_(separator) {}

  void Arrived(TextBuffer& text) noexcept override {
    join_.Take(text.data(), text.size());
    Scan(text, join_.joined());
  }

  // The joined text, and what FitsLatin1 says of it.
  std::optional<Latin1Fit> Finish(TextBuffer& text) {
    text.Reserve(JoinLinesInPlaceRoom(text.view(), separator_));
    text.Resize(join_.Finish(text.data(), text.size()));
    Scan(text, text.size());
    return latin1_.Result();
  }

 private:
  // Feeds the joined bytes up to `end` that the scan has not seen: the join
  // never rewrites what it has joined.
  void Scan(const TextBuffer& text, std::size_t end) {
    latin1_.Feed(std::string_view(text.data() + scanned_, end - scanned_));
    scanned_ = end;
  }

  std::string_view separator_;
  StreamingJoin join_;
  Latin1Scan latin1_;
  std::size_t scanned_ = 0;
};

}  // namespace

void RunJoin(TFileSystem& files, TClipboard& clipboard) {
  const std::string separator = LoadSeparator(files);
  // One buffer holds the text from the read to the write, and is served from
  // after the run: the join is written over the text it reads.
  if (separator.size() <= 1) {
    JoinAsItComes join(separator);
    TextBuffer text = clipboard.AsText(&join);
    const std::optional<Latin1Fit> latin1 = join.Finish(text);
    clipboard.SetAsText(std::move(text), latin1);
    return;
  }
  // A longer separator can make the join outgrow the text it has read: it
  // needs the whole text first, to know by how much.
  TextBuffer text = clipboard.AsText(nullptr);
  const std::size_t room = JoinLinesInPlaceRoom(text.view(), separator);
  text.Reserve(room);
  text.Resize(JoinLinesInPlace(text.data(), text.size(), room, separator));
  clipboard.SetAsText(std::move(text), std::nullopt);
}

void RunJoin() { RunJoin(FileSystem(), Clipboard()); }

}  // namespace brenvolisca
