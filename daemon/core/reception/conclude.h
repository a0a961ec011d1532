#pragma once
// The end of an incoming transfer: keeping the journal and staging folder for a resume, or
// dropping the journal and, when the user asked for it, still placing the files that arrived
// whole; then finishing the record.
#include <boost/asio/awaitable.hpp>

#include "daemon/core/node/node.h"
#include "daemon/core/transfer/ctl.h"
#include "daemon/core/reception/receive.h"

namespace marn::reception {

// Places the completely received files of a stopped transfer into its receiving folder. On
// failure the staging folder stays registered, so finishing removes it.
boost::asio::awaitable<void> keep_complete_files(const node::Node& node, const transfer::CtlPtr& ctl);

// Settles the staged data after `result`, finishes the record and gives the result back.
// Before a registered transfer that failed ends its connection: the sender reads the error,
// unless it knows already (declined, its own cancel) or the connection has ended.
boost::asio::awaitable<void> tell_sender(const node::Node& node, quic::Connection& connection, quic::Stream& stream,
                                         const transfer::CtlPtr& ctl, const Result<void>& result);

boost::asio::awaitable<Result<void>> conclude_incoming(ReceiveSession& session, const transfer::CtlPtr& ctl, bool keeps_journal,
                                                       const Result<void>& result);

}  // namespace marn::reception
