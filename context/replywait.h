#pragma once

class QNetworkReply;

namespace ReplyWait {

// Runs a local event loop until `reply` finishes or `timeoutMs` pass, and says whether it
// finished. The windows repaint meanwhile, but clicks and keys wait until it returns.
bool untilFinished(QNetworkReply *reply, int timeoutMs);

} // namespace ReplyWait
