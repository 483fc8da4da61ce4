// Adds a small whole number to a whole number written in decimal digits, exactly. Playlist
// sequence numbers run up to 2^64 - 1, past what a double holds exactly, and the older engines the
// page still serves have no BigInt.
export function addToDecimal(digits: string, add: number): string {
  let carry = add;
  let sum = '';
  for (let at = digits.length - 1; at >= 0 || carry > 0; at -= 1) {
    const total = (at >= 0 ? Number(digits[at]) : 0) + carry;
    sum = String(total % 10) + sum;
    carry = Math.floor(total / 10);
  }
  return sum.replace(/^0+(?=\d)/, '');
}
