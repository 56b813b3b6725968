using System;
using System.Globalization;
using System.Text;

namespace ZovuziZav
{
    // Writes the answers' JSON by hand so that numbers keep their exact form and key order
    // stays as written.
    public sealed class JsonText
    {
        readonly StringBuilder text = new StringBuilder();
        bool needComma;

        public override string ToString() { return text.ToString(); }

        public JsonText BeginObject() { Separate(); text.Append('{'); needComma = false; return this; }
        public JsonText EndObject() { text.Append('}'); needComma = true; return this; }
        public JsonText BeginArray() { Separate(); text.Append('['); needComma = false; return this; }
        public JsonText EndArray() { text.Append(']'); needComma = true; return this; }

        public JsonText Key(string key)
        {
            Separate();
            AppendString(key);
            text.Append(':');
            needComma = false;
            return this;
        }

        public JsonText String(string value) { Separate(); AppendString(value); needComma = true; return this; }
        public JsonText Null() { Separate(); text.Append("null"); needComma = true; return this; }

        public JsonText Raw(string literal) { Separate(); text.Append(literal); needComma = true; return this; }

        void Separate()
        {
            if (needComma) text.Append(',');
        }

        void AppendString(string value)
        {
            text.Append('"');
            for (int i = 0; i < value.Length; ++i)
            {
                char c = value[i];
                if (c == '"') text.Append("\\\"");
                else if (c == '\\') text.Append("\\\\");
                else if (c == '\n') text.Append("\\n");
                else if (c == '\r') text.Append("\\r");
                else if (c == '\t') text.Append("\\t");
                else if (char.IsHighSurrogate(c) && i + 1 < value.Length && char.IsLowSurrogate(value[i + 1]))
                    text.Append(c).Append(value[++i]);
                else if (char.IsSurrogate(c))
                    text.Append('\uFFFD');  // a lone surrogate has no UTF-8 form
                else if (c < 0x20)
                    text.Append("\\u").Append(((int)c).ToString("x4", CultureInfo.InvariantCulture));
                else
                    text.Append(c);
            }
            text.Append('"');
        }

        // A database value as JSON. Date-times become ISO 8601 text; the column's type name
        // says so to the client.
        public JsonText Value(object value)
        {
            if (value == null || value is DBNull) return Null();
            if (value is string) return String((string)value);
            if (value is bool) return Raw((bool)value ? "true" : "false");
            if (value is DateTime)
            {
                var time = (DateTime)value;
                string iso = time.ToString("yyyy-MM-dd'T'HH:mm:ss.fff", CultureInfo.InvariantCulture);
                return String(time.Kind == DateTimeKind.Utc ? iso + "Z" : iso);
            }
            if (value is DateTimeOffset)
                return String(((DateTimeOffset)value).ToString("yyyy-MM-dd'T'HH:mm:ss.fffzzz", CultureInfo.InvariantCulture));
            if (value is byte[]) return String(Convert.ToBase64String((byte[])value));
            if (value is float || value is double)
            {
                double d = Convert.ToDouble(value, CultureInfo.InvariantCulture);
                if (double.IsNaN(d) || double.IsInfinity(d)) return Null();
                return Raw(d.ToString("R", CultureInfo.InvariantCulture));
            }
            if (value is decimal) return Raw(((decimal)value).ToString(CultureInfo.InvariantCulture));
            if (value is sbyte || value is byte || value is short || value is ushort || value is int ||
                value is uint || value is long || value is ulong)
                return Raw(Convert.ToString(value, CultureInfo.InvariantCulture));
            return String(Convert.ToString(value, CultureInfo.InvariantCulture));
        }
    }
}
