#pragma once
// A deterministic generator of Outlook-style mail: English and German text, threads of varying
// length with quoted replies, a dozen folders with a deleted-items folder, three accounts, HTML
// and plain bodies, attachments, meeting invites, dates over several years, and a few mails
// without subject or with missing or broken data files.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "tm/base/error.h"
#include "tm/outlook/catalogue.h"
#include "tm/outlook/writer.h"

namespace tamsel::outlook {

struct GenerateOptions {
  size_t count = 2000;
  uint64_t seed = 1;
  // Shares of mails whose data file is missing or broken.
  double missing_rate = 0.004;
  double corrupt_rate = 0.004;
  // The span of the mails' dates, Unix seconds (2019-01-01 to 2025-01-01 by default).
  int64_t first_date = 1546300800;
  int64_t last_date = 1735689600;
  // Mail ids start here and grow with the date, with occasional gaps.
  int64_t first_id = 1;
};

// Plans `count` mails from the seed when made (cheap: no bodies), and builds any one of them in
// full on request. The same options give the same mails, byte for byte, on every platform.
// Thread-safe for concurrent `mail` calls once constructed.
class Generator {
 public:
  explicit Generator(const GenerateOptions& options);
  ~Generator();
  Generator(Generator&&) noexcept;
  Generator& operator=(Generator&&) noexcept;

  const GenerateOptions& options() const;
  const std::vector<Account>& accounts() const;
  const std::vector<Folder>& folders() const;
  size_t size() const;
  // Mail `i` (0 ≤ i < size()) with all its fields, bodies and MIME source; ids grow with i.
  Mail mail(size_t i) const;

 private:
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

// All mails of `options` in memory, in id order. For large counts prefer `write_generated`.
Catalogue generate(const GenerateOptions& options);

// Writes the generated mails straight into a new profile without keeping them; the memory used
// does not grow with the count. `write.salt` defaults to the seed when 0. Errors: as
// `ProfileWriter`.
Status write_generated(const std::filesystem::path& profile_dir, const Generator& generator,
                       const WriteOptions& write = {});

}  // namespace tamsel::outlook
