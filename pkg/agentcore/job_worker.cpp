/*
 * Runs a dispatched print job from its download to its final report. The function built by
 * newJobWorker does this in one synchronous pass: it picks the token with downloadCredential, gets
 * the bytes through fetchJobContent, calls the print function and turns the result into one record
 * and one final message. Each way out of that pass records the outcome before reporting it, and a
 * failure ends the job early. The recorder from newJobResultRecorder updates the recent jobs first
 * and then the session status, whose lock is released before the status hook runs.
 */
#include "pkg/agentcore/job_worker.h"

#include <algorithm>
#include <utility>

#include "base/context.h"
#include "base/encoding.h"
#include "base/http_client.h"
#include "base/strings.h"
#include "base/url.h"
#include "pkg/agentcore/cloud_api.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/printing.h"
#include "pkg/agentcore/timings.h"

namespace agentcore {

namespace {

constexpr std::string_view kJobContentPath = "/v1/agents/jobs/";

// The service's JSON answer; Content is still base64 text here and becomes the job's bytes in
// fetchJobContent.
struct jobContentResponse {
  std::string Content;
  std::string ContentType;
};
BASE_JSON_FIELDS(jobContentResponse, (Content, "content"), (ContentType, "content_type"))

// Query strings may carry signatures or tokens; they stay out of error texts.
std::string cutQuery(std::string_view url) {
  size_t end = url.find_first_of("?#");
  return std::string(url.substr(0, end));
}

// Rebuilds a UrlError around the shortened address and keeps its operation and cause. An error of
// another type comes back unchanged.
base::Error withoutQuery(const base::Error& err) {
  const auto* urlErr = dynamic_cast<const base::UrlError*>(err.impl());
  if (!urlErr) return err;
  return base::MakeError<base::UrlError>(urlErr->Op, cutQuery(urlErr->URL), urlErr->Err);
}

std::string effectivePort(const base::Url& u) {
  std::string port = u.Port();
  if (!port.empty()) return port;
  if (u.Scheme == "http" || u.Scheme == "ws") return "80";
  if (u.Scheme == "https" || u.Scheme == "wss") return "443";
  return "";
}

}  // namespace

std::string rewriteDownloadURL(const std::string& downloadURL, const std::string& server) {
  auto download = base::ParseUrl(base::TrimSpace(downloadURL));
  // The early returns hand back the address exactly as it came, surrounding spaces included;
  // trimming affects just the parsed copy.
  if (!download.ok() || !base::HasPrefix(download->Path, kJobContentPath)) return downloadURL;
  auto configured = base::ParseUrl(base::TrimSpace(server));
  if (!configured.ok() || configured->Scheme.empty() || configured->Host.empty()) return downloadURL;
  // Starting from a copy keeps the query, so a signed address stays signed after the move.
  base::Url moved = *download;
  moved.Scheme = configured->Scheme;
  moved.Host = configured->Host;
  // Without the trim, a base path "/api/" in front of "/v1/agents/jobs/7" would give a double
  // slash; with it the result is "/api/v1/agents/jobs/7".
  std::string basePath = base::TrimRight(configured->Path, "/");
  if (!basePath.empty()) {
    // An address that carries its own escaped path needs the same prefix there, in escaped form,
    // or the two forms of the path would disagree.
    if (!moved.RawPath.empty()) {
      moved.RawPath = base::TrimRight(configured->EscapedPath(), "/") + moved.RawPath;
    }
    moved.Path = basePath + moved.Path;
  }
  return moved.String();
}

std::string downloadCredential(const std::string& downloadURL, const std::string& server,
                               const std::string& token) {
  auto download = base::ParseUrl(base::TrimSpace(downloadURL));
  auto configured = base::ParseUrl(base::TrimSpace(server));
  if (!download.ok() || !configured.ok()) return "";
  if (configured->Scheme.empty() || configured->Host.empty()) return "";
  if (download->Scheme != configured->Scheme) return "";
  // The whole host name must match, letter case aside; a prefix match would send the token to
  // "api.example.evil" for the server "api.example".
  if (!base::EqualFold(download->Hostname(), configured->Hostname())) return "";
  if (effectivePort(*download) != effectivePort(*configured)) return "";
  return token;
}

base::Result<jobContent> fetchJobContent(const std::string& downloadURL, const std::string& token) {
  // One copy of the limits serves the whole download, so the checks and the error texts quote the
  // same numbers.
  Timings limits = timings();
  auto req = base::http::NewRequest("GET", downloadURL);
  if (!req.ok()) return withoutQuery(req.error());
  if (!token.empty()) req->Header.Set("Authorization", "Bearer " + token);

  // Not tied to the run: a job that has started downloading finishes.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), limits.jobDownloadTimeout);
  // The body is gathered here so that it can be sized once from its length.
  std::string body;
  base::http::BodyOptions bodyOptions{
      .Limit = limits.jobBodyLimit,
      .OnHeader =
          [&](const base::http::Response& head) {
            // The announced length is a hint: an absent one reserves nothing, and a huge one
            // reserves no more than the body limit.
            if (head.ContentLength > 0) {
              body.reserve(static_cast<size_t>(std::min(head.ContentLength, limits.jobBodyLimit)));
            }
            return base::Error();
          },
      .OnData =
          [&](std::string_view piece) {
            body.append(piece);
            return base::Error();
          }};
  auto resp = agentHTTPClient().Do(ctx, *req, bodyOptions);
  cancel();
  if (!resp.ok()) {
    // Replaces the client's own error with a text that names the limit.
    if (base::Is(resp.error(), base::http::ErrResponseTooLarge)) {
      return base::Errorf("job content exceeds %d bytes", limits.jobBodyLimit);
    }
    return withoutQuery(resp.error());
  }
  if (resp->StatusCode >= 300) {
    // OnData gathered the body outside the response, so it is put back before errStatusResponse
    // builds the error from it.
    resp->Body = std::move(body);
    return errStatusResponse(*resp);
  }

  jobContentResponse decoded;
  // The error is checked after the swap below, so the body's memory is released on both paths.
  base::Error err = base::json::DecodeFirst(body, decoded);
  std::string().swap(body);  // the body can be large; the decoded copy is enough
  if (err) return err;
  if (decoded.Content.empty()) return base::NewError("empty content");
  auto bytes = base::Base64Decode(decoded.Content);
  // Swapping with a temporary gives the memory back, whereas clear() may keep the capacity.
  std::string().swap(decoded.Content);
  if (!bytes.ok()) return bytes.error();
  // The body limit covers the encoded JSON and this one the decoded bytes. Base64 turns 3 bytes
  // into 4 characters, so a body within its limit can still decode to too much.
  if (static_cast<int64_t>(bytes->size()) > limits.jobContentLimit) {
    return base::Errorf("job content exceeds %d bytes", limits.jobContentLimit);
  }
  std::string contentType = decoded.ContentType.empty() ? "raw" : decoded.ContentType;
  return jobContent{std::move(*bytes), std::move(contentType)};
}

base::json::Value jobStatusMessage(const std::string& jobID, const std::string& status,
                                   const std::string& reasonCode, const std::string& message) {
  base::json::Value::Object payload{{"job_id", jobID}, {"status", status}};
  if (!reasonCode.empty()) payload["reason_code"] = reasonCode;
  if (!message.empty()) payload["message"] = message;
  return base::json::Value::Object{{"type", "job.status"}, {"payload", std::move(payload)}};
}

jobResultRecorder newJobResultRecorder(std::shared_ptr<recentJobs> recent,
                                       std::shared_ptr<lockedStatus> status, Hooks hooks) {
  return [recent = std::move(recent), status = std::move(status), hooks = std::move(hooks)](
             const dispatchedJob& job, RecentJob result) {
    result.JobID = job.jobID;
    result.PrinterName = job.printerName;
    // A job without options passes null, and parseCopies settles the number.
    result.Copies = parseCopies(job.options ? &*job.options : nullptr);
    if (recent) recent->add(result);
    Status copy;
    {
      // The total, the list and the copy are taken under one lock, so the published status is
      // consistent in itself. The hook below runs after the release and may take the lock itself.
      std::lock_guard lock(status->mu);
      if (result.Status == "completed") status->status.JobsTotal++;
      status->status.RecentJobs = recent ? std::optional(recent->snapshot()) : std::nullopt;
      copy = status->status;
    }
    if (hooks.OnStatus) hooks.OnStatus(copy);
  };
}

std::function<void(const dispatchedJob&)> newJobWorker(Hooks hooks, writeJSONFunc writeJSON, std::string server,
                                                       std::string token, jobResultRecorder record, PrintFunc print,
                                                       jobLedgerNotes notes) {
  return [hooks = std::move(hooks), writeJSON = std::move(writeJSON), server = std::move(server),
          token = std::move(token), record = std::move(record), print = std::move(print),
          notes = std::move(notes)](const dispatchedJob& job) {
    // A report that cannot be sent (the connection has gone) does not stop
    // the job: it runs to its end and is recorded.
    auto reportFinal = [&](jobOutcome outcome, const std::string& reason = "",
                           const std::string& message = "") {
      // Both kinds of failure read "failed" in the message; the difference between them reaches
      // sendFinal through outcome.
      const char* state = outcome == jobOutcome::completed ? "completed" : "failed";
      base::json::Value msg = jobStatusMessage(job.jobID, state, reason, message);
      if (notes.sendFinal) {
        notes.sendFinal(job.jobID, std::move(msg), outcome);
      } else {
        (void)writeJSON(msg);
      }
    };
    // Shared by a refusal from notes.printing and an error from the print function, so both are
    // logged, recorded and reported alike.
    auto printFailed = [&](const base::Error& err) {
      logf(hooks, "error", "print failed job_id=%s err=%v", job.jobID, err);
      std::string code = printFailureReasonCode(err);
      std::string message = printFailureMessage(err);
      record(job, {.Status = "failed", .ReasonCode = code, .Message = message});
      reportFinal(base::Is(err, errJobMayHavePrinted) ? jobOutcome::failedFinal : jobOutcome::failedMayRerun,
                  code, message);
    };

    logf(hooks, "info", "printing job_id=%s printer=%s", job.jobID, job.printerName);
    (void)writeJSON(jobStatusMessage(job.jobID, "printing"));

    auto content =
        fetchJobContent(job.downloadURL, downloadCredential(job.downloadURL, server, token));
    if (!content.ok()) {
      const base::Error& err = content.error();
      logf(hooks, "error", "download failed job_id=%s err=%v", job.jobID, err);
      record(job, {.Status = "failed", .ReasonCode = "DOWNLOAD_FAILED", .Message = err.Text()});
      reportFinal(jobOutcome::failedMayRerun, "DOWNLOAD_FAILED", err.Text());
      return;
    }

    // The print function may write into the options; the queued job keeps its own.
    std::optional<JobOptions> options = job.options;
    if (notes.printing) {
      if (base::Error err = notes.printing(job.jobID)) {
        printFailed(err);
        return;
      }
    }
    base::Error err;
    {
      // A copy per job, because the worker's notes serve many jobs and the owner must carry this
      // job's identifier.
      cupsWithdrawalOwner owner = notes.withdrawals;
      owner.jobID = job.jobID;
      // The watch has to live for the whole print call, and the inner scope ends it before the
      // outcome is handled. Its callback refers to job and notes, which both outlive it. With no
      // listener it gets an empty function.
      cupsSubmissionWatch watch(notes.submitted ? [&](const cupsSubmission& s) { return notes.submitted(job.jobID, s); }
                                                : cupsSubmissionWatch::func(),
                                owner);
      err = print(content->content, content->contentType, job.printerName, options ? &*options : nullptr);
    }
    if (err) {
      printFailed(err);
      return;
    }
    record(job, {.Status = "completed"});
    reportFinal(jobOutcome::completed);
    logf(hooks, "info", "job completed job_id=%s", job.jobID);
  };
}

}  // namespace agentcore
