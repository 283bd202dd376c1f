// The script interface's reference (docs/api.md) names every member that the plug-in gives a
// page: a trusted page with the developer method, and an untrusted one. The page prints each
// member on a line of its own; api_reference_check.sh looks for each in the reference.
//
// page-test trusted: --conf api/api_all.conf --check api_reference_check.sh
// page-test untrusted: --conf api/api_all.conf --url file:///page.html --check api_reference_check.sh

for (var name in plugin) {
  console.log("member " + name);
}
done(0);
