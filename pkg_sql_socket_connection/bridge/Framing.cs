using System;
using System.IO;
using System.Text;

namespace ZovuziZav
{
    // "<length>\r\n<json>": the length counts the JSON text in UTF-16 code units (the length of a
    // .NET string), the text travels as UTF-8.
    public sealed class FrameReader
    {
        // Commands are SQL texts; anything near this is a broken or hostile peer.
        public const int MaxLength = 16 * 1024 * 1024;
        const int MaxHeaderLength = 10;

        readonly Stream stream;
        readonly byte[] buffer;
        char[] chars;
        int start, end;

        // The longest frame taken now (text length); the session raises it once the client
        // has proved the start token.
        public int Limit { get; set; }

        public FrameReader(Stream input, int limit, int bufferSize)
        {
            stream = input;
            Limit = Math.Min(limit, MaxLength);
            buffer = new byte[bufferSize];
        }

        bool Fill()
        {
            if (start < end) return true;
            start = 0;
            end = stream.Read(buffer, 0, buffer.Length);
            return end > 0;
        }

        // The next command's text; null when the peer closed the connection between frames.
        // Throws ProtocolException for a malformed frame.
        public string Read()
        {
            long length = 0;
            int digits = 0;
            while (true)
            {
                if (!Fill())
                {
                    if (digits == 0) return null;
                    throw new ProtocolException("connection closed inside a frame header");
                }
                byte b = buffer[start++];
                if (b >= (byte)'0' && b <= (byte)'9')
                {
                    length = length * 10 + (b - '0');
                    if (++digits > MaxHeaderLength || length > Limit)
                        throw new ProtocolException("frame length exceeds " + Limit);
                    continue;
                }
                if (b == (byte)'\r' && digits > 0)
                {
                    if (!Fill()) throw new ProtocolException("connection closed inside a frame header");
                    if (buffer[start++] == (byte)'\n') break;
                }
                throw new ProtocolException("a frame must start with a decimal length and CR LF");
            }

            var decoder = new UTF8Encoding(false, true).GetDecoder();
            // Grown as the text arrives: an announced length reserves nothing.
            var text = new StringBuilder((int)Math.Min(length, buffer.Length));
            if (chars == null) chars = new char[buffer.Length + 2];
            while (text.Length < length)
            {
                if (!Fill()) throw new ProtocolException("connection closed inside a frame");
                // Decode one byte at a time near the end so that no byte of the next frame is taken.
                int take = (int)Math.Min(end - start, length - text.Length);
                int count;
                try
                {
                    count = decoder.GetChars(buffer, start, take, chars, 0, false);
                }
                catch (DecoderFallbackException)
                {
                    throw new ProtocolException("frame is not valid UTF-8");
                }
                start += take;
                text.Append(chars, 0, count);
            }
            if (text.Length != length) throw new ProtocolException("frame holds more text than announced");
            return text.ToString();
        }
    }

    public sealed class ProtocolException : Exception
    {
        public ProtocolException(string message) : base(message) { }
    }

    public static class FrameWriter
    {
        // One write per frame: two small writes cost a delayed acknowledgement each.
        public static void Write(Stream stream, string json)
        {
            byte[] body = Encoding.UTF8.GetBytes(json);
            byte[] header = Encoding.ASCII.GetBytes(json.Length + "\r\n");
            var frame = new byte[header.Length + body.Length];
            Buffer.BlockCopy(header, 0, frame, 0, header.Length);
            Buffer.BlockCopy(body, 0, frame, header.Length, body.Length);
            stream.Write(frame, 0, frame.Length);
            stream.Flush();
        }
    }
}
