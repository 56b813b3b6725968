using System;
using System.Security.Cryptography;
using System.Text;

namespace ZovuziZav
{
    // The start token our starter gave us on standard input, and the proofs made with it: the
    // HMAC-SHA256 of "<role>:<challenge>" keyed with the token, as lower-case hex.
    public static class StartToken
    {
        static string token;

        public static void Set(string value) { token = value; }

        public static string Proof(string role, string challenge)
        {
            using (var hmac = new HMACSHA256(Encoding.ASCII.GetBytes(token)))
                return Hex(hmac.ComputeHash(Encoding.UTF8.GetBytes(role + ":" + challenge)));
        }

        public static string NewChallenge()
        {
            var bytes = new byte[16];
            using (var random = RandomNumberGenerator.Create()) random.GetBytes(bytes);
            return Hex(bytes);
        }

        // Compares in a time that does not depend on where the texts differ.
        public static bool SameProof(string a, string b)
        {
            if (a == null || b == null || a.Length != b.Length) return false;
            int difference = 0;
            for (int i = 0; i < a.Length; ++i) difference |= a[i] ^ b[i];
            return difference == 0;
        }

        static string Hex(byte[] bytes)
        {
            var text = new StringBuilder(bytes.Length * 2);
            foreach (byte b in bytes) text.Append(b.ToString("x2"));
            return text.ToString();
        }
    }
}
