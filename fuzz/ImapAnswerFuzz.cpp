// The IMAP server's answers over any bytes: whole responses taken one by one as they
// would come, each split into tokens and read as a LIST, FETCH and tagged line, and
// every mailbox name decoded and quoted again. Nothing may be raised.
#include "FuzzSupport.h"

#include "claims/ImapAnswer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray pending(reinterpret_cast<const char*>(data), qsizetype(size));
  for (;;) {
    QByteArray response;
    QString reason;
    const qsizetype before = pending.size();
    const ImapAnswer::TTake take = ImapAnswer::TakeResponse(pending, response, reason);
    if (take != ImapAnswer::TTake::Whole) break;
    if (pending.size() >= before) std::abort();  // every whole response is taken away
    QList<ImapAnswer::TToken> tokens;
    (void)ImapAnswer::Tokens(response, tokens);
    QByteArray name, body, tag, status;
    int number = 0;
    if (ImapAnswer::ListName(response, name)) {
      (void)ImapAnswer::DecodeMailboxName(name);
      (void)ImapAnswer::QuotedName(name);
    }
    (void)ImapAnswer::FetchBody(response, number, body);
    (void)ImapAnswer::TaggedStatus(response, tag, status);
  }
  return 0;
}
