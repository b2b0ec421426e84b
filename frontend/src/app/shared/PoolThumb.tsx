/** A pool's thumbnail: the base64 PNG the API sends. */
export function PoolThumb({ thumb }: { thumb: string }) {
  if (!thumb) return null;
  return <img className="pool-thumb" src={`data:image/png;base64,${thumb}`} alt="" />;
}
