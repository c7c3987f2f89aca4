#pragma once

namespace vorn {

class WorkspaceExtensions;

// The pgvector tools' entry points: the Data screen's "Vector" menu (recall lab, distance
// histogram, similar rows) and its grid's "Find Similar Rows", the Structure screen's Vector tab
// and the Query screen's "Vector Search" builder.
void registerVectorFeature(WorkspaceExtensions& extensions);

} // namespace vorn
