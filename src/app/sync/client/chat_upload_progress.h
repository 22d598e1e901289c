#pragma once

#include <QString>

#include <algorithm>

// The stage of one chat attachment's upload.
enum class ChatUploadStage {
    Checking,   // the file is read and compared with the master's copy
    Uploading,  // bytes are being sent
    Confirming, // every byte is sent; the master's answer is awaited
    Uploaded,   // the master has the file (sent now or already there)
    Failed,     // the upload failed; the message is in error
};

// Progress of one chat attachment's upload, published by the sync client.
struct ChatUploadProgress
{
    ChatUploadStage stage = ChatUploadStage::Checking;
    qint64 sentBytes = 0;
    qint64 totalBytes = 0;
    QString error; // set only with the stage Failed

    // sentBytes / totalBytes clamped to 0..1; 0 when totalBytes is 0.
    double fraction() const
    {
        if (totalBytes <= 0)
            return 0.0;
        return std::clamp(double(sentBytes) / double(totalBytes), 0.0, 1.0);
    }

    bool operator==(const ChatUploadProgress &) const = default;
};
